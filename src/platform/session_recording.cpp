// A session recorded as it runs, and a recording checked before it is replayed.
#include "platform/session_recording.h"

#include "platform/replay_folder.h"

namespace kalo::platform {

// Gathers the state a session starts from into a head, opens the writer with it, and only then
// hooks the machine's key observer, since the hook writes through writer_. Finish unhooks it and
// adds the closing entry with the machine's time. CheckReplay is the counterpart for a loaded
// recording: it compares program and data set before a replay.
SessionRecorder::SessionRecorder(const std::filesystem::path& file, Machine& machine, const Start& start)
    : machine_(machine) {
    Recording head;
    head.program = start.program;
    head.startOfDayMicros = start.startOfDayMicros;
    head.dataSet = DataSetDigest(start.dataDir);
    head.blaster = machine.Environment("BLASTER");
    if (head.blaster && head.blaster->size() > kMaxRecordedFile) throw RecordingError("BLASTER is too long");
    head.givenSeats = machine.Seats().given;
    head.files = TakePlayerFiles(start.playerDir, start.dataDir);
    writer_ = std::make_unique<RecordingWriter>(file, head);
    machine_.SetKeyObserver([this](int64_t micros, const std::string& key) { writer_->Key(micros, key); });
}

// The observer captures this, so it must be gone before writer_ is destroyed; the machine
// therefore has to outlive the recorder.
SessionRecorder::~SessionRecorder() { machine_.SetKeyObserver(nullptr); }

void SessionRecorder::Finish(const ProcessEnd& end) {
    machine_.SetKeyObserver(nullptr);
    writer_->End({end.reason == ProcessEnd::Reason::Program, end.status, machine_.NowMicros()});
}

void CheckReplay(const Recording& recording, std::string_view program, const std::filesystem::path& dataDir) {
    if (recording.program != program)
        throw RecordingError("recorded by " + recording.program + ": replay it with " + recording.program);
    if (recording.dataSet != DataSetDigest(dataDir)) throw RecordingError("recorded with another data set");
}

} // namespace kalo::platform
