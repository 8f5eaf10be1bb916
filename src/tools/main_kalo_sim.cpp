// kalo-sim: the game on the simulated machine, driven by a script of timed commands.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/sim_session.h"

namespace {

// Turns the command line into SimOptions, then prepares and runs one simulated session. The script
// is read and the output folder made before the session exists, and the script is loaded before it
// runs. A failure reported on the way ends the program with status 2; otherwise the status is what
// Run returns.
int Usage() {
    std::cerr << "usage: kalo-sim [--nosound] [--data DIR] [--out DIR] [--start HH:MM:SS[.ffffff]] [--max-seconds N] "
                 "[--audio FILE.wav] [--env NAME=VALUE]... SCRIPT\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    kalo::SimOptions options;
    options.log = &std::cout;
    std::string scriptPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, even if it begins with a dash; null when
        // the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--nosound") {
            options.noSound = true;
        } else if (arg == "--data" || arg == "--out" || arg == "--start" || arg == "--max-seconds" ||
                   arg == "--audio" || arg == "--env") {
            const char* v = value();
            if (!v) return Usage();
            if (arg == "--env") {
                const std::string setting = v;
                // Splits at the first equals sign, so A=B=C sets A to B=C. An empty value is
                // accepted, an empty name is not.
                const std::size_t equals = setting.find('=');
                if (equals == std::string::npos || equals == 0) return Usage();
                options.environment.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
            }
            if (arg == "--data") options.dataDir = v;
            if (arg == "--out") options.outDir = v;
            if (arg == "--audio") options.audioPath = v;
            if (arg == "--start") {
                auto t = kalo::ParseTimeOfDay(v);
                if (!t) return Usage();
                options.startOfDayMicros = *t;
            }
            if (arg == "--max-seconds") {
                char* end = nullptr;
                options.maxSeconds = std::strtod(v, &end);
                // The end check refuses trailing text such as 10s. Writing the test as !(x > 0)
                // refuses NaN too, and the upper limit refuses infinity.
                if (*end != '\0' || !(options.maxSeconds > 0) || options.maxSeconds > 1e7) return Usage();
            }
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // A lone dash gets past this test, as it names standard input.
            return Usage();
        } else if (scriptPath.empty()) {
            scriptPath = arg;
        } else {
            return Usage();
        }
    }
    if (scriptPath.empty()) return Usage();
    std::stringstream script;
    if (scriptPath == "-") {
        script << std::cin.rdbuf();
    } else {
        std::ifstream in(scriptPath, std::ios::binary);
        if (!in) {
            std::cerr << "kalo-sim: cannot read " << scriptPath << "\n";
            return 2;
        }
        script << in.rdbuf();
    }
    // The shots and text dumps go into the output folder: make it, parents and all.
    std::error_code made;
    // The returned bool is false for a folder that already exists too, so the error code and the
    // folder test decide instead.
    std::filesystem::create_directories(options.outDir, made);
    if (made || !std::filesystem::is_directory(options.outDir)) {
        std::cerr << "kalo-sim: cannot create " << options.outDir.string() << ": "
                  << (made ? made.message() : "not a folder") << "\n";
        return 2;
    }
    kalo::SimSession session(options);
    if (session.AudioFailed()) {
        std::cerr << "kalo-sim: cannot write " << options.audioPath.string() << "\n";
        return 2;
    }
    try {
        // A script error surfaces here, before Run starts.
        session.LoadScript(script.str());
    } catch (const kalo::platform::ScriptError& e) {
        std::cerr << "kalo-sim: " << scriptPath << ": " << e.what() << "\n";
        return 2;
    }
    const int status = session.Run();
    std::cout.flush();
    return status;
}
