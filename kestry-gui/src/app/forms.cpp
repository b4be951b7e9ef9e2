/*
 * Starts the Prep form from its member defaults, changing only images.
 */
#include "app/forms.h"

#include "tag/inplace_guard.h"

namespace kestry {

Form default_form(const EnvLookup& env) {
  Form form;
  if (read_in_place_guard_env(env).dev) form.images = "copy";
  return form;
}

}  // namespace kestry
