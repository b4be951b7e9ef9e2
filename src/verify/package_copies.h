#pragma once

// The files a package holds byte for byte as the run read them from the export (the cloud a
// copy-mode run copied into surface/): where such a file of the export changed since, the
// package's copy puts it back.

#include "manifest/files_written.h"
#include "manifest/manifest.h"
#include "verify/way_on.h"

#include <filesystem>

namespace kestry {

// Where `relative` (Scanner1/x.las), a file of the export the run read and that is not as it
// read it now, can be copied back from the package: a file the run wrote with the digest it read
// that file with, which the package still holds as written (judged into `judged`, so that the
// re-check reads it once), and the export's folder for it is there. The way on then puts it back
// by the command that copies it; else it is left as it is.
void copy_back_from_package(WayOn& way,
                            const Manifest& manifest,
                            const std::filesystem::path& package,
                            const std::filesystem::path& export_dir,
                            const std::filesystem::path& relative,
                            JudgedFiles& judged);

}  // namespace kestry
