// Fuzz target: any text as a recording (of any version) is taken or refused with a
// RecordingError; one that is taken is exactly the text the writer makes of what was read,
// and holds only keys a keyboard gives and files of the data set.
#include <cstdlib>
#include <string_view>

#include "assembly/station.h"
#include "platform/key_table.h"
#include "replay/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const Recording recording = ParseRecording(text, kalo::kPlayerFiles);
        if (FormatRecording(recording) != text) std::abort();
        for (std::size_t i = 1; i < recording.keys.size(); ++i)
            if (recording.keys[i].micros < recording.keys[i - 1].micros) std::abort();
        if (recording.end && !recording.keys.empty() && recording.end->micros < recording.keys.back().micros)
            std::abort();
        for (const RecordedKey& key : recording.keys)
            if (!IsKeyboardKey(key.key)) std::abort();
        for (const DataFile& file : recording.dataFiles)
            if (!IsDataSetPath(file.path)) std::abort();
        if ((recording.version >= 2) != recording.build.has_value()) std::abort();
        // Before version 3 a recording names no computer's seats and no player 2's seat file.
        if (recording.version < 3 && recording.givenSeats != decltype(recording.givenSeats){}) std::abort();
        for (const PlayerFile& file : recording.files)
            if (!ListsPlayerFile(recording.version, file.name)) std::abort();
    } catch (const RecordingError&) {}
    return 0;
}
