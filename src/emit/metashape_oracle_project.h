#pragma once

// For the oracle tests of the Metashape, ContextCapture and Pix4D carriers: an export written by
// tools/gen_export.py (with a raw capture), loaded and georeferenced as a prep run does it, and
// the package the three targets write from it.

#include "base/test_support.h"
#include "base/version.h"
#include "emit/carrier.h"
#include "emit/emit.h"
#include "emit/metashape_test_project.h"
#include "emit/registry.h"
#include "georef/identify.h"
#include "project/load_project.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace kestry::testing {

struct GeneratedPackage {
  TestFolder folder{"kestry-lens-oracle"};
  Project project;
  Georeference georeference;
  PrepOptions options;
  RunStamp run;
  EmitOutcome contextcapture;
  EmitOutcome pix4d;
  std::vector<std::filesystem::path> metashape;
  std::vector<std::string> metashape_refused;

  [[nodiscard]] EmitContext context() const {
    return EmitContext{project, georeference, options, run, nullptr, nullptr};
  }
  [[nodiscard]] std::filesystem::path root() const { return folder / "package"; }
};

// The export of gen_export.py with `args`, and the three targets written below package/. Null,
// with a test failure, when any step fails.
inline std::unique_ptr<GeneratedPackage> generated_package(const std::string& args) {
  auto p = std::make_unique<GeneratedPackage>();
  const auto export_dir = p->folder / "export";
  const auto raw_dir = p->folder / "raw";
  if (!generate_export(export_dir, args + " --raw " + shell_quote(raw_dir.string()))) {
    ADD_FAILURE() << "gen_export.py " << args;
    return nullptr;
  }
  auto loaded = load_project(export_dir, raw_dir);
  if (!loaded) {
    ADD_FAILURE() << format_tool_error(loaded.error());
    return nullptr;
  }
  p->project = std::move(*loaded);
  auto identified = identify_georeference(p->project, CrsChoice::automatic());
  if (!identified) {
    ADD_FAILURE() << format_tool_error(identified.error());
    return nullptr;
  }
  for (GuardVerdict& incoming : identified->verdicts) {
    std::erase_if(p->project.guards, [&](const GuardVerdict& v) { return v.id == incoming.id; });
    p->project.guards.push_back(std::move(incoming));
  }
  p->georeference = std::move(identified->georeference);
  p->options.export_dir = export_dir;
  p->options.out_dir = p->root();
  p->options.raw_dir = raw_dir;
  p->run.tool_version = std::string(KESTRY_VERSION);

  const EmitContext context = p->context();
  auto cc = emit::emit(context, Target::ContextCapture, p->root());
  auto pix4d = emit::emit(context, Target::Pix4d, p->root());
  if (!cc || !pix4d) {
    ADD_FAILURE() << format_tool_error(!cc ? cc.error() : pix4d.error());
    return nullptr;
  }
  p->contextcapture = std::move(*cc);
  p->pix4d = std::move(*pix4d);
  // The carriers alone: the metashape target's script is not part of these families.
  for (const auto& carrier : carriers_for(Target::Metashape)) {
    auto written = carrier->write(context, p->root());
    if (written) {
      p->metashape.insert(p->metashape.end(), written->begin(), written->end());
    } else if (std::holds_alternative<ToolError::Refused>(written.error().value)) {
      p->metashape_refused.push_back(format_tool_error(written.error()));
    } else {
      ADD_FAILURE() << format_tool_error(written.error());
      return nullptr;
    }
  }
  return p;
}

}  // namespace kestry::testing
