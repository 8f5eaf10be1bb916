// Fuzz target: any bytes as a settings file read item by item, as text and as numbers,
// give items or code 62 (past the end) or code 6 (a number too large for its type).
#include <string>

#include "fuzz_common.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int asNumbers = 0; asNumbers < 2; ++asNumbers) {
        platform::TextReader reader(text);
        try {
            // Every read takes at least one character, so this ends.
            for (size_t i = 0; i <= size + 1; ++i) {
                if (asNumbers) {
                    (void)platform::RoundToInt16(reader.ReadNumber());
                } else {
                    const std::string item = reader.ReadItem();
                    if (item.find_first_of("\r\n") != std::string::npos) std::abort();
                }
            }
            std::abort();
        } catch (const GameError& e) {
            fuzz::Expect(e, {62, 6});
        }
    }
    return 0;
}
