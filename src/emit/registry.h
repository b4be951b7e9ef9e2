#pragma once

// The carrier registry: which carriers make up each target, in their fixed order.
//
// Each family defines its factory in its own file (gis.cpp, metashape.cpp, ...). A family
// whose carriers are not built yet returns an empty list, and its target is then neither
// offered on the command line nor emitted.

#include "emit/carrier.h"
#include "job/target.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kestry {

// A new list of the target's carriers. Per-camera kinds come kind by kind: both cameras of
// the first kind, then both of the second; always for both cameras.
[[nodiscard]] CarrierList carriers_for(Target target);

// The target whose option name is exactly `text` (no trimming, no case folding), else none.
[[nodiscard]] std::optional<Target> parse_target(std::string_view text);

// Every target, in value order, for which `carriers_for` gives at least one carrier: what a
// user may choose.
[[nodiscard]] std::vector<Target> targets_with_carriers();

// The family factories, each in its family's own file.
[[nodiscard]] CarrierList metashape_carriers();       // metashape.cpp
[[nodiscard]] CarrierList contextcapture_carriers();  // contextcapture.cpp
[[nodiscard]] CarrierList pix4d_carriers();           // pix4d.cpp
[[nodiscard]] CarrierList openmvg_carriers();         // openmvg.cpp
[[nodiscard]] CarrierList odm_carriers();             // odm.cpp
[[nodiscard]] CarrierList globalmapper_carriers();    // globalmapper.cpp
[[nodiscard]] CarrierList threedsurvey_carriers();    // threedsurvey.cpp
[[nodiscard]] CarrierList gis_carriers();             // gis.cpp

// The metashape target's script, packages/metashape/zo7_prep.py (metashape_script.cpp), written by
// `emit::emit` after the metashape carriers once the package root passed `check_package_path`;
// returns the script's path. Not called while `metashape_carriers` is empty.
[[nodiscard]] Result<std::filesystem::path> write_metashape_script(
    const EmitContext& context, const std::filesystem::path& package_root);

// The package root's second carrier, footprints.kml (footprints.cpp); null while it is not
// built. The first, frames.csv, is `make_frames_csv_carrier` (frames_csv.h).
[[nodiscard]] std::unique_ptr<Carrier> make_footprints_kml_carrier();

}  // namespace kestry
