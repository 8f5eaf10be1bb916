// A session recorded as it runs, and a recording checked before and after it is replayed.
#include "replay/session_recording.h"

#include "platform/backend/machine_access.h"
#include "replay/replay_folder.h"

namespace kalo::platform {

// Builds the head a recording starts with, writes the machine's keys and its end behind it, and
// holds a recording against the program, data set and build at hand. A recorder hooks an observer
// on the machine, which hands each key to the writer; Finish unhooks it and writes the end.
// CheckReplay throws when a replay cannot match, while BuildDifference and EndDifference only
// return a text to show.
Recording SessionHead(const SessionRecorder::Start& start, const std::optional<std::string>& blaster,
                      const std::array<std::optional<Seat>, 3>& givenSeats) {
    Recording head;
    head.program = start.program;
    head.build = start.build;
    head.startOfDayMicros = start.startOfDayMicros;
    const DataSetSummary dataSet = SummarizeDataSet(start.dataDir);
    head.dataSet = dataSet.digest;
    head.dataFiles = dataSet.files;
    head.blaster = blaster;
    // The test comes before the player's files are read. A value of exactly kMaxRecordedFile bytes
    // still passes, and an unset BLASTER stays unset in the head.
    if (head.blaster && head.blaster->size() > kMaxRecordedFile) throw RecordingError("BLASTER is too long");
    head.givenSeats = givenSeats;
    head.files = TakePlayerFiles(start.playerFiles, start.playerDir, start.dataDir);
    return head;
}

SessionRecorder::SessionRecorder(const std::filesystem::path& file, Machine& machine, const Start& start)
    : SessionRecorder(file, machine, SessionHead(start, machine.Environment("BLASTER"), machine.Seats().given),
                      start.onFailure) {}

SessionRecorder::SessionRecorder(const std::filesystem::path& file, Machine& machine, const Recording& head,
                                 RecordingWriter::FailureReport onFailure)
    : machine_(machine) {
    // The writer must exist before the observer is set, as the observer writes through it. If
    // making it throws, the machine has no observer left that points at a dead recorder.
    writer_ = std::make_unique<RecordingWriter>(file, head, std::move(onFailure));
    SetKeyObserver(machine_, [this](int64_t micros, const std::string& key) { writer_->Key(micros, key); });
}

SessionRecorder::~SessionRecorder() { SetKeyObserver(machine_, nullptr); }

void SessionRecorder::Finish(const ProcessEnd& end) {
    // Unhooked first, so that no key can be written behind the end. The destructor clears the
    // observer again, which covers a session that never gets here.
    SetKeyObserver(machine_, nullptr);
    writer_->End({end.reason == ProcessEnd::Reason::Program, end.status, machine_.NowMicros()});
}

void CheckReplay(const Recording& recording, std::string_view program, const std::filesystem::path& dataDir) {
    if (recording.program != program)
        throw RecordingError("recorded by " + recording.program + ": replay it with " + recording.program);
    const DataSetSummary here = SummarizeDataSet(dataDir);
    if (recording.dataSet != here.digest) throw RecordingError(DataSetDifference(recording, here));
}

std::optional<std::string> BuildDifference(const Recording& recording, const BuildIdentity& here) {
    const std::string tail = ": it may play differently";
    if (!recording.build)
        return "recorded by a build that did not name itself (a version " + std::to_string(recording.version) +
               " recording), this is " + here.version + " " + here.sources.substr(0, 8) + tail;
    if (*recording.build == here) return std::nullopt;
    return "recorded by build " + recording.build->version + " " + recording.build->sources.substr(0, 8) +
           ", this is " + here.version + " " + here.sources.substr(0, 8) + tail;
}

std::optional<std::string> EndDifference(const RecordedEnd& recorded, const RecordedEnd& replayed, bool stillRunning) {
    auto said = [](const RecordedEnd& end) {
        return std::string(end.byProgram ? "exit " : "stop ") + std::to_string(end.status) + " at " +
               LogTime(end.micros) + " s";
    };
    // A program still running differs even when the two ends compare equal, so stillRunning is
    // asked first.
    if (!stillRunning && replayed == recorded) return std::nullopt;
    return "the replay went another way: recorded " + said(recorded) + ", replayed " +
           (stillRunning ? "still running at " + LogTime(replayed.micros) + " s" : said(replayed));
}

} // namespace kalo::platform
