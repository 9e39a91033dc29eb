#pragma once

#include "comm/CPortChannel.h"
#include "data/ObservationObject.h"
#include "platform/Events.h"
#include "platform/Locks.h"

#include <QList>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class CObservationPropertyPage;
class IAlarmWindow;

// The application context: what was loaded from the stores, who is logged in, and per COM
// port (1..9; entry 0 unused) the channel, the last worker thread and the idle event.
// Members are public: the pages and workers read and write them directly.
class CMainApp {
public:
    static constexpr int kPortSlots = 10;
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 9;

    CMainApp();
    ~CMainApp();
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;

    // Saves the objects when the list holds any; an empty list leaves the file alone.
    int ExitInstance();

    // False for a port outside 1..9; otherwise makes sure the port has its channel.
    bool EnsurePortChannel(int port);

    // The busy counter: raised by whoever starts a worker, lowered by the worker, never < 0.
    void IncrementActiveThreads();
    void DecrementActiveThreads();
    bool IsBusy() const { return m_nActiveThreads.load() > 0; }

    // Observation objects and their file.
    bool LoadObjects();
    bool SaveObjects();
    int AddObject(int port, int address, const QString& name);
    int DeleteObject(int index);
    void SetObjectPort(int port, int index);
    void SetObjectAddress(int address, int index);
    // False (and the reason shown to the operator) when the name does not fit the record.
    bool SetObjectName(const QString& name, int index);
    int IsObjectObserved(int index) const;
    int SetObjectObserved(int index, int flag);
    int GetObjectId(int index) const;
    int GetObjectAddress(int index) const;
    int GetObjectPort(int index) const;
    QString GetObjectName(int index) const;
    QString GetObjectNameById(int id) const;

    // Where the stores live; the program runs in its working directory.
    QString ObjectsFilePath() const;

    std::atomic<int> m_nActiveThreads{0};
    int m_nMaxObjectId = 0;
    int m_nMaxRuleId = 0;
    QString m_strUserName;
    int m_nUserGroup = 0;
    std::uint8_t m_bAutoTimeSync = 0;
    int m_nSelectedObjects = 0;
    CObservationPropertyPage* m_pObservationPage = nullptr;
    std::array<std::unique_ptr<CPortChannel>, kPortSlots> m_pPortChannels;
    // The worker last started on each port; a default id means none.
    std::array<std::thread::id, kPortSlots> m_pPortThreads;
    std::array<platform::ManualResetEvent, kPortSlots> m_hPortIdle;
    QList<ObservationObject> m_arrObjects;

    // The GUI installs this to create a port's alarm window when an object first moves to
    // the port; without it (the command tool, tests) ports get no window.
    std::function<IAlarmWindow*(int port)> m_fnCreateAlarmWindow;
    // Directory of the stores; empty means the working directory.
    QString m_strDataDirectory;

private:
    bool IsObjectIndex(int index) const { return index >= 0 && index < m_arrObjects.size(); }
};

// Serialises every save of ObjectsConfig.dat between the interface and the workers.
extern platform::CriticalSection g_csObjectsFile;

extern CMainApp theApp;
