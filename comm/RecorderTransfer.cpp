#include "comm/ObservedObjects.h"
#include "comm/RecorderRing.h"
#include "data/ObjectsFile.h"
#include "platform/OperatorMessages.h"
#include "platform/Sleep.h"

#include <QDate>
#include <algorithm>

using namespace protocol;

namespace {

// A retried copy's failure, on standard error: the first failure was told in a box.
QString RetryFailureLine(const QString& text) {
    return QStringLiteral("Повтор копирования регистратора: ") + text;
}

RecorderEntry EntryOfSlot(const RecorderImage& image, int offset, int id, const QString& name,
                          const ICommContext& context, int year) {
    const RecorderSlot slot = ParseRecorderSlot(
        std::span<const Byte, kRecorderSlotSize>(&image[size_t(offset)], kRecorderSlotSize), year);
    const QString state =
        slot.nEventCode != 0 ? AlarmText(slot.nEventCode) : StateText(slot.nStateCode);
    return {id, name, state, context.GetRuleMessage(slot.nEventCode), slot.strTime};
}

}  // namespace

std::optional<RecorderImage> CPortChannel::ReadRecorderImage(int address, const QString& name,
                                                             const RecorderTiming& timing) {
    RecorderImage image{};
    if (!ReadRecorderBlocks(address, name, timing, AllRecorderBlocks(), image, nullptr, false)) {
        return std::nullopt;
    }
    return image;
}

bool CPortChannel::ReadRecorderBlocks(int address, const QString& name,
                                      const RecorderTiming& timing, const std::vector<int>& blocks,
                                      RecorderImage& image, std::vector<int>* received,
                                      bool quiet) {
    int repeats = 0;
    for (size_t next = 0; next < blocks.size();) {
        const int offset = blocks[next];
        // While polling, a device that went away is told by the poll thread, which copies
        // the recorder again once the line is back.
        m_pacer.BeforeSend();
        // A block that came after its wait would otherwise stand in for the next one.
        Purge();
        if (!Send(BuildReadRecorderBlockRequest(static_cast<Byte>(address), Byte(offset)))) {
            if (!(DropLineIfGone() && m_bPollThreadRunning)) {
                ReportLineFault(QStringLiteral("Ошибка записи в порт !"));
            }
            return false;
        }
        m_pacer.Sent(std::chrono::milliseconds(timing.nReplyWaitMs));
        m_pacer.AwaitReply();
        const int waiting = BytesWaiting();
        if (waiting < 0) {
            if (!(DropLineIfGone() && m_bPollThreadRunning)) {
                ReportLineFault(QStringLiteral("Ошибка коммуникации !"));
            }
            return false;
        }
        if (waiting == 0) {
            const CommErrorNotice notice{address, timing.bForCopy ? QString() : name,
                                         CommErrorNotice::kNoReply, m_nPort};
            if (quiet) {
                // A polling read: asked again later, and no box takes the operator's keyboard
                // for a block that a busy line missed.
                platform::LogDiagnostic(RetryFailureLine(notice.Text()));
            } else {
                PostCommErrorNotice(m_nPort, address, notice.strName, CommErrorNotice::kNoReply);
            }
            return false;
        }
        std::uint8_t block[kRecorderBlockReplyLength];
        const int got = Receive(block, kRecorderBlockReplyLength);
        if (waiting >= kRecorderBlockReplyLength) {
            m_pacer.TakenWhenDue(std::chrono::milliseconds(timing.nBlockPauseMs));
        } else {
            m_pacer.Taken(std::chrono::milliseconds(timing.nBlockPauseMs));
        }
        if (got > 0) {
            if (!CheckFrame(block, kRecorderBlockReplyLength)) {
                if (++repeats <= 3) {
                    m_pacer.Taken(std::chrono::milliseconds(timing.nBadCheckRepeatPauseMs));
                    continue;
                }
                if (timing.bForCopy) {
                    TellCopyFailure(
                        QStringLiteral("Ошибка контрольной суммы при копировании регистратора "
                                       "в файл ! порт - %1, адрес - %2")
                            .arg(m_nPort)
                            .arg(address),
                        quiet);
                } else {
                    PostCommErrorNotice(m_nPort, address, name, CommErrorNotice::kBadCheckByte);
                }
                return false;
            }
            std::copy_n(block, kRecorderBlockSize, image.begin() + offset);
            if (received) {
                received->push_back(offset);
            }
            repeats = 0;
        }
        ++next;
    }
    // No pause is owed after the image's last block: the next image may start at once.
    m_pacer.Taken(std::chrono::milliseconds(0));
    return true;
}

void CPortChannel::DecodeRecorder(const ObservationObject& object, const RecorderImage& image,
                                  QList<RecorderEntry>& entries) {
    const int year = QDate::currentDate().year();
    const QString name = object.Name();
    // The counter says how many slots are filled: an entry among them whose bytes give an
    // exclusive-or of 0 is shown, not taken for the end of the ring.
    const int filled = std::max(int(WalkRecorderRing(image).size()),
                                std::min(RecorderEventCounter(image), kRecorderSlotCount));
    for (int offset : NewestRecorderSlots(image, filled)) {
        entries.append(EntryOfSlot(image, offset, object.nId, name, *m_pContext, year));
    }
}

void CPortChannel::BuildDumpRows(const ObservationObject& object, const RecorderImage& image,
                                 QList<DumpRow>& rows) {
    auto hex = [&image](int at) { return QString::asprintf("%X", image[size_t(at)]); };
    for (int offset = 0; offset < kRecorderSize; offset += kRecorderSlotSize) {
        rows.append({object.nId, QString::asprintf("%X", offset), hex(offset), hex(offset + 1),
                     hex(offset + 2), hex(offset + 3)});
    }
}

void CPortChannel::ReadJournals(CommandResults& results) {
    if (!m_bConfigured) {
        return;
    }
    ResultsScope scope(*this, results);
    ForEachObservedObject([&](int, const ObservationObject& object) {
        if (auto image = ReadRecorderImage(object.nAddress, object.Name(), kRecorderViewTiming)) {
            DecodeRecorder(object, *image, results.m_arrRecorderEntries);
            results.m_arrDoneIds.append(object.nId);
        }
        return true;
    });
}

void CPortChannel::ReadDumps(CommandResults& results) {
    if (!m_bConfigured) {
        return;
    }
    ResultsScope scope(*this, results);
    ForEachObservedObject([&](int, const ObservationObject& object) {
        if (auto image = ReadRecorderImage(object.nAddress, object.Name(), kRecorderViewTiming)) {
            BuildDumpRows(object, *image, results.m_arrDumpRows);
        }
        return true;
    });
}

void CPortChannel::CopyRecorders(CommandResults& results) {
    if (!m_bConfigured) {
        return;
    }
    ResultsScope scope(*this, results);
    ForEachObservedObject([this](int index, const ObservationObject&) {
        ReadRecorderForCopy(index);
        return true;
    });
    // The last copies are stored here, while the results are still the command's.
    m_pacer.Flush();
}

void CPortChannel::CopyRecorderToJournal(int objectIndex) {
    ReadRecorderForCopy(objectIndex);
    m_pacer.Flush();
}

void CPortChannel::ReadRecorderForCopy(int objectIndex) {
    const QList<ObservationObject>& objects = m_pContext->Objects();
    if (objectIndex < 0 || objectIndex >= objects.size()) {
        return;
    }
    const ObservationObject& object = objects[objectIndex];
    if (auto image = ReadRecorderImage(object.nAddress, object.Name(), kRecorderCopyTiming)) {
        // The journal append and the count's save (with its fsync) need no line: they run
        // while the next unit's first block is awaited, or when the pacer is flushed.
        m_pacer.WhileAwaiting([this, objectIndex, image = *image] {
            CopyNewRecorderEntries(objectIndex, image, AllRecorderBlocks(), false);
        });
    } else {
        const int a = object.nAddress & (kAddressCount - 1);
        event_accounting::OnRead(m_aUnitEvents[size_t(a)], false, event_accounting::NowMs());
    }
}

std::vector<int> CPortChannel::AllRecorderBlocks() {
    std::vector<int> blocks;
    for (int offset = 0; offset < kRecorderSize; offset += kRecorderBlockSize) {
        blocks.push_back(offset);
    }
    return blocks;
}

bool CPortChannel::CopyNewRecorderEntries(int objectIndex, const RecorderImage& image,
                                          const std::vector<int>& received, bool quiet) {
    QList<RecorderEntry> entries;
    const ObservationObject object = m_pContext->Objects()[objectIndex];
    const int id = object.nId;
    const QString name = object.Name();
    const int a = object.nAddress & (kAddressCount - 1);
    event_accounting::UnitEvents& events = m_aUnitEvents[size_t(a)];
    const int counter = RecorderEventCounter(image);
    const bool flagProvesNew = events.bFlagProvesNew;
    // A block that returned nothing reads as zeros: entries taken from it would be empty ones,
    // and the count would pass events never journalled. The read is asked again instead.
    const event_accounting::CounterReading planned =
        event_accounting::ReadCounter(counter, object.wEventCount, flagProvesNew);
    for (int block : RecorderBlocksOf(NewestRecorderSlots(image, planned.nEntries))) {
        if (std::find(received.begin(), received.end(), block) == received.end()) {
            event_accounting::OnRead(events, false, event_accounting::NowMs());
            TellCopyFailure(QStringLiteral("Регистратор объекта %1 (порт COM%2, адрес %3) "
                                           "прочитан не полностью: блок %4 не получен")
                                .arg(id)
                                .arg(m_nPort)
                                .arg(object.nAddress)
                                .arg(block, 2, 16, QLatin1Char('0'))
                                .toUpper(),
                            quiet);
            return false;
        }
    }
    event_accounting::CounterReading reading;
    int storedBefore = 0;
    bool slotsUnread = false;
    const auto linesAfter = [&](std::uint16_t storedCount) {
        entries.clear();
        storedBefore = storedCount;
        slotsUnread = false;
        reading = event_accounting::ReadCounter(counter, storedCount, flagProvesNew);
        const int year = QDate::currentDate().year();
        for (int offset : NewestRecorderSlots(image, reading.nEntries)) {
            const int block = offset - offset % kRecorderBlockSize;
            if (std::find(received.begin(), received.end(), block) == received.end()) {
                // Only when another program moved the count since this one planned its read.
                slotsUnread = true;
                break;
            }
            entries.append(EntryOfSlot(image, offset, id, name, *m_pContext, year));
        }
        QList<JournalRow> lines;
        for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
            lines.append(JournalRowOf(*entry));
        }
        return lines;
    };
    QString error;
    const ICommContext::CopyOutcome outcome = m_pContext->CommitRecorderCopy(
        objectIndex, static_cast<std::uint16_t>(counter), linesAfter, &error);
    const bool stored = outcome == ICommContext::CopyOutcome::Done;
    event_accounting::OnRead(events, stored, event_accounting::NowMs());
    switch (outcome) {
        case ICommContext::CopyOutcome::Done:
            if (m_pResults) {
                m_pResults->m_arrCopiedIds.append(id);
            }
            TellEventsNotTaken(object, counter, storedBefore, reading, int(entries.size()),
                               slotsUnread);
            break;
        case ICommContext::CopyOutcome::JournalFailed:
            TellCopyFailure(error.isEmpty()
                                ? QStringLiteral("Ошибка записи регистратора в файл !")
                                : QStringLiteral("Ошибка записи регистратора в файл !\n") + error,
                            quiet);
            break;
        case ICommContext::CopyOutcome::CountFailed:
            TellCopyFailure(error, quiet);
            break;
    }
    return stored;
}

void CPortChannel::TellEventsNotTaken(const ObservationObject& object, int counter,
                                      int storedBefore,
                                      const event_accounting::CounterReading& reading, int taken,
                                      bool slotsUnread) {
    const QString unit = QStringLiteral("Порт COM%1, объект %2 (адрес %3)")
                             .arg(m_nPort)
                             .arg(object.nId)
                             .arg(object.nAddress);
    if (reading.bCleared) {
        const QString text = unit + QStringLiteral(
                                        ": счетчик событий регистратора %1 при сохраненном %2, "
                                        "регистратор был очищен или блок заменен; в журнал взято "
                                        "записей: %3")
                                        .arg(counter)
                                        .arg(storedBefore)
                                        .arg(taken);
        platform::LogDiagnostic(text);
        platform::PostOperatorNotice(text, platform::MessageIcon::Information);
    }
    if (const int missing = reading.nEvents - taken; missing > 0) {
        const QString text =
            unit +
            QStringLiteral(
                ": событий не осталось в регистраторе: %1 (счетчик %2, "
                "в журнале было %3, взято записей: %4)%5")
                .arg(missing)
                .arg(counter)
                .arg(reading.bCleared ? 0 : storedBefore)
                .arg(taken)
                .arg(slotsUnread ? QStringLiteral("; часть блоков не прочитана") : QString());
        platform::LogDiagnostic(text);
        platform::PostOperatorNotice(text, platform::MessageIcon::Warning);
    }
}

void CPortChannel::TellCopyFailure(const QString& text, bool retrying) {
    if (retrying) {
        platform::LogDiagnostic(RetryFailureLine(text));
        return;
    }
    // Queued, never a box the line waits on: the poll goes on while the operator reads it.
    platform::LogDiagnostic(text);
    platform::PostOperatorNotice(text, platform::MessageIcon::Error);
}

bool CPortChannel::StartRecorderCopy(int objectIndex) {
    const QList<ObservationObject>& objects = m_pContext->Objects();
    if (objectIndex < 0 || objectIndex >= objects.size()) {
        return false;
    }
    event_accounting::WantRead(
        m_aUnitEvents[size_t(objects[objectIndex].nAddress & (kAddressCount - 1))]);
    return true;
}

bool CPortChannel::ServeOneRead() {
    if (!m_pContext || !m_bConfigured) {
        return false;
    }
    const std::int64_t now = event_accounting::NowMs();
    // Round robin from the address after the last one served, so that a unit whose read keeps
    // failing does not keep the others' reads waiting.
    for (int step = 1; step <= kAddressCount; ++step) {
        const int a = (m_nLastReadAddress + step) % kAddressCount;
        if (!event_accounting::ReadDue(m_aUnitEvents[size_t(a)], now)) {
            continue;
        }
        if (const int index = ObservedIndexOf(a); index >= 0) {
            m_nLastReadAddress = a;
            ReadNewEvents(index);
            return true;
        }
    }
    return false;
}

void CPortChannel::ReadNewEvents(int objectIndex) {
    const ObservationObject object = m_pContext->Objects()[objectIndex];
    const int a = object.nAddress & (kAddressCount - 1);
    event_accounting::UnitEvents& events = m_aUnitEvents[size_t(a)];
    const bool retrying = events.nReadFailures > 0;
    RecorderImage image{};
    std::vector<int> received;
    // The first read of a polling run takes the whole recorder: the count may have been moved
    // by another program that had the line meanwhile. Later reads start from the counter's
    // block and fetch only the blocks that hold the new entries.
    const bool whole = m_abFirstPoll[size_t(a)] != 0;
    std::vector<int> blocks = whole ? AllRecorderBlocks() : std::vector<int>{0};
    bool ok = ReadRecorderBlocks(object.nAddress, QString(), kRecorderCopyTiming, blocks, image,
                                 &received, retrying) &&
              !received.empty() && received.front() == 0;
    if (ok && !whole) {
        const event_accounting::CounterReading planned = event_accounting::ReadCounter(
            RecorderEventCounter(image), object.wEventCount, events.bFlagProvesNew);
        std::vector<int> more;
        for (int block : RecorderBlocksOf(NewestRecorderSlots(image, planned.nEntries))) {
            if (block != 0) {
                more.push_back(block);
            }
        }
        ok = more.empty() || ReadRecorderBlocks(object.nAddress, QString(), kRecorderCopyTiming,
                                                more, image, &received, retrying);
    }
    if (ok && RecorderEventCounter(image) == object.wEventCount && !events.bFlagProvesNew) {
        // Nothing new (an old flag, a check after a miss): no file is touched.
        event_accounting::OnRead(events, true, event_accounting::NowMs());
    } else if (ok) {
        ok = CopyNewRecorderEntries(objectIndex, image, received, retrying);
    } else {
        event_accounting::OnRead(events, false, event_accounting::NowMs());
    }
    m_pacer.Flush();
    if (ok) {
        m_abFirstPoll[size_t(a)] = 0;
        NoteJournalCaughtUp(objectIndex);
    }
}
