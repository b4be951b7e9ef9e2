#pragma once

// The Ortho job's options: the coordinates group, the pixel size, the height cut, the
// coordinate-system code and the "More options" body; and the extra-options field that the
// Combine form shares. Main thread only, inside the job form's "3. Options".

#include "app/app.h"
#include "app/forms.h"
#include "geo/core_types.h"
#include "screens/fonts.h"

#include <optional>
#include <string>

namespace kestry {

void show_coordinates_group(App& app, const Fonts& fonts);
void show_pixel_size_field(const Fonts& fonts, std::string& gsd_cm);
void show_height_cut_field(const Fonts& fonts, std::string& zcut, std::optional<GridUnit> unit);
void show_crs_code_field(App& app, const Fonts& fonts);
void show_ortho_more_options(const App& app, const Fonts& fonts, OrthoForm& form);
void show_extra_options(const Fonts& fonts, std::string& extra);

}  // namespace kestry
