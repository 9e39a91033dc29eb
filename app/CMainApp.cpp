#include "app/CMainApp.h"

#include "comm/AlarmWindow.h"
#include "data/ObjectsFile.h"
#include "platform/OperatorMessages.h"

#include <QDir>

CMainApp theApp;

namespace {

// std::array of events cannot be brace-initialised with a non-copyable type in a loop, so
// each event is built signalled by this helper.
template <std::size_t... I>
std::array<platform::ManualResetEvent, sizeof...(I)> SignalledEvents(std::index_sequence<I...>) {
    return {((void)I, platform::ManualResetEvent(true))...};
}

}  // namespace

CMainApp::CMainApp() : m_hPortIdle(SignalledEvents(std::make_index_sequence<kPortSlots>())) {}

CMainApp::~CMainApp() = default;

int CMainApp::ExitInstance() {
    if (!m_arrObjects.isEmpty()) {
        SaveObjects();
    }
    return 0;
}

bool CMainApp::EnsurePortChannel(int port) {
    if (port < kFirstPort || port > kLastPort) {
        return false;
    }
    if (!m_pPortChannels[port]) {
        m_pPortChannels[port] = std::make_unique<CPortChannel>(port, this);
    }
    return true;
}

void CMainApp::IncrementActiveThreads() {
    ++m_nActiveThreads;
}

void CMainApp::DecrementActiveThreads() {
    int count = m_nActiveThreads.load();
    while (count > 0 && !m_nActiveThreads.compare_exchange_weak(count, count - 1)) {
    }
}

QString CMainApp::ObjectsFilePath() const {
    return QDir(m_strDataDirectory.isEmpty() ? QDir::currentPath() : m_strDataDirectory)
        .filePath(QString::fromLatin1(objects_file::kFileName));
}

bool CMainApp::LoadObjects() {
    return objects_file::Load(ObjectsFilePath(), m_arrObjects, m_nMaxObjectId);
}

bool CMainApp::SaveObjects() {
    platform::CriticalSectionLock lock(g_csObjectsFile);
    return objects_file::Save(ObjectsFilePath(), m_arrObjects);
}

int CMainApp::AddObject(int port, int address, const QString& name) {
    ObservationObject object;
    object.nPort = port;
    object.nAddress = address;
    if (std::optional<QString> problem = object.SetName(name)) {
        platform::ShowOperatorMessage(*problem);
    }
    object.nId = ++m_nMaxObjectId;
    m_arrObjects.append(object);
    return static_cast<int>(m_arrObjects.size() - 1);
}

int CMainApp::DeleteObject(int index) {
    if (IsObjectIndex(index)) {
        m_arrObjects.removeAt(index);
    }
    return static_cast<int>(m_arrObjects.size());
}

void CMainApp::SetObjectPort(int port, int index) {
    if (!IsObjectIndex(index)) {
        return;
    }
    ObservationObject& object = m_arrObjects[index];
    const int oldPort = object.nPort;
    if (port == oldPort) {
        return;
    }
    if (port >= kFirstPort && port <= kLastPort && !m_pPortChannels[port]) {
        EnsurePortChannel(port);
        if (m_fnCreateAlarmWindow) {
            m_pPortChannels[port]->m_pAlarmWnd = m_fnCreateAlarmWindow(port);
        }
    }
    if (object.bObserved == 1) {
        if (CPortChannel* to =
                port >= 0 && port < kPortSlots ? m_pPortChannels[port].get() : nullptr) {
            to->ChangeObservedCount(true);
            if (to->m_pAlarmWnd) {
                to->m_pAlarmWnd->ChangeRowCount(+1);
            }
        }
        if (CPortChannel* from =
                oldPort >= 0 && oldPort < kPortSlots ? m_pPortChannels[oldPort].get() : nullptr) {
            from->ChangeObservedCount(false);
            if (from->m_pAlarmWnd) {
                from->m_pAlarmWnd->ChangeRowCount(-1);
            }
        }
    }
    object.nPort = port;
}

void CMainApp::SetObjectAddress(int address, int index) {
    if (IsObjectIndex(index)) {
        m_arrObjects[index].nAddress = address;
    }
}

bool CMainApp::SetObjectName(const QString& name, int index) {
    if (!IsObjectIndex(index)) {
        return false;
    }
    if (std::optional<QString> problem = m_arrObjects[index].SetName(name)) {
        platform::ShowOperatorMessage(*problem);
        return false;
    }
    return true;
}

int CMainApp::IsObjectObserved(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].bObserved : 0;
}

int CMainApp::SetObjectObserved(int index, int flag) {
    if (!IsObjectIndex(index)) {
        return 0;
    }
    m_arrObjects[index].bObserved = flag;
    return m_arrObjects[index].nPort;
}

int CMainApp::GetObjectId(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].nId : 0;
}

int CMainApp::GetObjectAddress(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].nAddress : -1;
}

int CMainApp::GetObjectPort(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].nPort : -1;
}

QString CMainApp::GetObjectName(int index) const {
    return IsObjectIndex(index) ? m_arrObjects[index].Name() : QString();
}

QString CMainApp::GetObjectNameById(int id) const {
    for (const ObservationObject& object : m_arrObjects) {
        if (object.nId == id) {
            return object.Name();
        }
    }
    return QString();
}
