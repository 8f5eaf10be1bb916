// mkdata: writes the game's data set, or pictures of it, from the sources in data/.
#include <cstdio>
#include <exception>
#include <string>

#include "programs/mkdata/data_set.h"
#include "programs/mkdata/icon.h"
#include "programs/mkdata/preview.h"
#include "programs/mkdata/source_tree.h"

// Reads the options, loads the sources from the built-in copy or a folder, then writes the icon,
// or builds the data set and hands it to the preview or the file writer. A preview therefore goes
// through the same build checks as the real output. The exit code is 2 for wrong usage, 1 for a
// failure that arrived as an exception, and 0 for success.
int main(int argc, char** argv) {
    bool preview = false;
    bool icon = false;
    std::string sourceFolder;
    std::string target;
    bool understood = true;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, --source has no value to take and drops to the final branch, as
        // does a second target.
        std::string arg = argv[i];
        if (arg == "--preview")
            preview = true;
        else if (arg == "--icon")
            icon = true;
        else if (arg == "--source" && i + 1 < argc)
            sourceFolder = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && target.empty())
            target = arg;
        else
            understood = false;
    }
    if (target.empty() || !understood || (preview && icon)) {
        std::fprintf(stderr,
                     "usage: mkdata [--preview | --icon] [--source DATA] DIR\n"
                     "  writes the data set into DIR, or with --preview PNG pictures of it,\n"
                     "  or with --icon the program's icon (hicolor/SIZExSIZE/apps/vornix.png, window_icon.cpp);\n"
                     "  --source reads the sources from DATA instead of the built-in copy\n");
        return 2;
    }
    try {
        kalo::SourceTree sources =
            sourceFolder.empty() ? kalo::EmbeddedSources() : kalo::ReadSourceFolder(sourceFolder);
        // The icon needs only the sources, so it returns before the data set is built and a fault
        // in the levels or sounds cannot hold it up.
        if (icon) {
            kalo::WriteIcon(kalo::DrawIcon(sources), target);
            return 0;
        }
        kalo::DataSet set = kalo::BuildDataSet(sources);
        if (preview)
            kalo::WritePreview(set, target);
        else
            kalo::WriteDataSet(set, target);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkdata: %s\n", e.what());
        return 1;
    }
    return 0;
}
