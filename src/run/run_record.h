#pragma once

// The record a prep run keeps in --out while it writes: its manifest marked unfinished,
// vouching by SHA-256 for each file the run has written so far and for each file of the
// earlier package that is still there. It is stored before the run writes its first file, again
// after each stage that writes, and once more when the run is stopped or fails. So wherever the
// run ends, --out holds a manifest that says what the Kestry files in it are: the next run into
// the folder replaces them as an earlier package's, and a re-check calls the folder unfinished.

#include "base/platform.h"
#include "geo/tool_error.h"
#include "manifest/files_written.h"
#include "manifest/manifest.h"
#include "run/earlier_package.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestry {

class RunRecord {
 public:
  // `known`: digests already taken, by path in the package (the cloud's, read from the export).
  // `journal_id`: the id of the run's journal, which each stored record names.
  RunRecord(const EarlierPackage& earlier,
            std::map<std::filesystem::path, std::string, PathLess> known,
            std::string journal_id);

  // The digests of the files of `written`, as the manifest lists them; each file is hashed
  // once over the life of the record.
  [[nodiscard]] Result<FileDigests> digests(const std::vector<std::filesystem::path>& written,
                                            const ImagesSection* images);

  // Stores `manifest` marked unfinished, listing the digests of `written` and those of the
  // earlier package's files still there that `written` does not replace.
  [[nodiscard]] Result<void> store(Manifest manifest,
                                   const std::vector<std::filesystem::path>& written,
                                   const ImagesSection* images);

  // Drops the digest taken of `written`, a file the run has since written again, so that the
  // next digests() or store() hashes what it holds now.
  void forget(const std::filesystem::path& written);
  [[nodiscard]] bool stored() const { return stored_; }

 private:
  const EarlierPackage& earlier_;
  std::map<std::filesystem::path, std::string, PathLess> known_;
  std::string journal_id_;
  bool stored_ = false;
};

// What a run that stopped or failed after its first write says of --out: how many files it had
// written there, and that its record (or, when the last store of it failed as `stored` says,
// its journal beside the record it stored before) names them, so the same command works again
// there. `why`: the error the run ended on; when the system refused it a write, the same
// command ends the same way until that may be written, and the text says so first.
[[nodiscard]] std::string stopped_run_text(const Result<void>& stored,
                                           std::uint64_t written,
                                           const std::filesystem::path& out,
                                           const ToolError* why = nullptr);

}  // namespace kestry
