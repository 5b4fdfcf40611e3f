// The nyxinst program: command line, lookup of the installation, the choice
// and run of a flow, and the exit status.
#pragma once

#include <string>

namespace wex::nyxinst {

class Installer;
struct NyxIni;

// The whole program; the exit status.
int nyxinstMain(int argc, char** argv);

// Runs the fresh installation or the upgrade, then settles the journal and
// restarts the scanners an upgrade stopped. keptExploiters as for
// performFreshInstallation.
[[nodiscard]] int doInstallOrUpdate(bool registryUsable, Installer& installer, NyxIni& existing,
                                    NyxIni& installerRecord, const std::string& indexPath,
                                    bool disableScanners, const std::string& keptExploiters = {});

// Version and build date of a version text such as "14/06/22nyx_2.7.0.2042"
// into record (left alone where the text gives none).
void parseBuiltInVersion(const std::string& text, NyxIni& record);

}  // namespace wex::nyxinst
