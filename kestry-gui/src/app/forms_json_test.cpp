/*
 * Checks how the three forms and two of their parts are read from JSON. Each case parses a text
 * first and hands the resulting value to a deserialize function, which gives either the record or
 * a fault text. The record tests compare whole forms with one built from the defaults, so a field
 * that changes by accident fails as well. The fault tests walk tables of input and exact message,
 * which makes the wording part of what is fixed here.
 */
#include "app/forms_json.h"

#include "runner/gui_test_support.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;

// Bad JSON in a case marks the test as failed but does not stop it: the caller gets a default
// JsonValue and carries on. The text is printed with the failure, so the broken case can be found.
JsonValue parsed(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(JsonValue());
}

TEST(FormDefaults, DevelopmentMachineCopiesImagesAndCombineKeepsItsOwnFolderOut) {
  EXPECT_EQ(default_form(env_of({})).images, "in-place");
  // Being set is what counts for KESTRY_DEV, not its value: an empty text gives "copy" just as "1"
  // does.
  EXPECT_EQ(default_form(env_of({{"KESTRY_DEV", ""}})).images, "copy");
  EXPECT_EQ(default_form(env_of({{"KESTRY_DEV", "1"}})).images, "copy");
  EXPECT_EQ(default_form(env_of({{"KESTRY_PROTECTED_EXPORTS", "/data"}})).images, "in-place");
  EXPECT_TRUE(default_form(env_of({})).out_is_default);
  // A form built without default_form already carries this flag, and the combine form starts with
  // the opposite value from the other two.
  EXPECT_TRUE(OrthoForm{}.out_is_default);
  EXPECT_FALSE(CombineForm{}.out_is_default);
}

TEST(FormJson, RecordsFromObjectsAndArrays) {
  const EnvLookup env = env_of({});
  {
    auto form = deserialize_ortho_form(parsed(R"({"in_dir": "/mesh"})"));
    ASSERT_TRUE(form.has_value()) << form.error();
    // Starting from a default OrthoForm makes the comparison cover the fields the JSON leaves out:
    // they must keep their defaults, as name and gsd_cm show below.
    OrthoForm expected;
    expected.in_dir = "/mesh";
    EXPECT_EQ(*form, expected);
    EXPECT_EQ(form->name, "ortho");
    EXPECT_EQ(form->gsd_cm, "1");
  }
  {
    // Unknown members are skipped whatever they hold; a name written twice keeps its later
    // value; nothing is checked beyond its JSON type.
    auto form =
        deserialize_form(parsed(R"({"colour": 7, "masks": "per-frame", "crs": "auto", "crs": "6344",
                   "targets": ["gis", "odm"], "use_raw": true})"),
                         env);
    ASSERT_TRUE(form.has_value()) << form.error();
    // The fields not named in the JSON come from default_form with the same environment, so the
    // expected form has to start there too.
    Form expected = default_form(env);
    expected.masks = "per-frame";
    expected.crs = "6344";
    expected.targets = {"gis", "odm"};
    expected.use_raw = true;
    EXPECT_EQ(*form, expected);
  }
  {
    // An array holds the fields in declaration order; a short one leaves the rest alone.
    auto from_array = deserialize_form(parsed(R"(["/e", "/o", "/r", true, "link"])"), env);
    // The same five values under their names. Equality with the array pins the order export_dir,
    // out_dir, raw_dir, use_raw, images: moving a field in the record would change what a stored
    // array means.
    auto from_object = deserialize_form(
        parsed(R"({"export_dir": "/e", "out_dir": "/o", "raw_dir": "/r", "use_raw": true,
                   "images": "link"})"),
        env);
    ASSERT_TRUE(from_array.has_value()) << from_array.error();
    ASSERT_TRUE(from_object.has_value()) << from_object.error();
    EXPECT_EQ(*from_array, *from_object);
  }
  {
    // Here the array fills the record completely. A fifth element is refused, as the length case
    // in FaultTexts shows.
    auto combine = deserialize_combine_form(parsed(R"(["/m", "/out", true, "--apply-origin"])"));
    ASSERT_TRUE(combine.has_value()) << combine.error();
    EXPECT_EQ(*combine, (CombineForm{"/m", "/out", true, "--apply-origin"}));
  }
}

TEST(FormJson, FaultTexts) {
  const EnvLookup env = env_of({});
  struct Case {
    std::string_view json;
    int record;  // 0 Form, 1 OrthoForm, 2 CombineForm
    std::string_view fault;
  };
  // The first rows give each record something that is neither object nor array, and the middle
  // ones a member of the wrong type. In the length rows every element has the type its field
  // wants, such as a mode name in eighth place and four strings in tenth, so that only the count
  // is left to complain about.
  const Case cases[] = {
      {R"("x")", 0, R"(invalid type: string "x", expected struct Form)"},
      {R"(null)", 1, "invalid type: null, expected struct OrthoForm"},
      {R"(5)", 2, "invalid type: integer `5`, expected struct CombineForm"},
      {R"({"export_dir": 5})", 0, "invalid type: integer `5`, expected a string"},
      {R"({"use_raw": "yes"})", 0, R"(invalid type: string "yes", expected a boolean)"},
      {R"({"turn_max": 39.5})", 0, "invalid type: floating point `39.5`, expected a string"},
      {R"({"targets": "gis"})", 0, R"(invalid type: string "gis", expected a sequence)"},
      {R"({"targets": ["gis", false]})", 0, "invalid type: boolean `false`, expected a string"},
      {R"({"nearest": null})", 1, "invalid type: null, expected a boolean"},
      {R"({"extra": {}})", 2, "invalid type: map, expected a string"},
      {R"({"name": []})", 1, "invalid type: sequence, expected a string"},
      {R"(["", "", true, "", "--name"])", 2, "invalid length 5, expected fewer elements in array"},
      {R"(["", "", true, "", "", "", "", "AsScanned", "", ["", "", "", ""], false, "", "", ""])",
       1,
       "invalid length 14, expected fewer elements in array"},
      // The element faults come before the length fault.
      {R"([5, "", true, "", ""])", 2, "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const JsonValue value = parsed(c.json);
    std::string fault;
    // The record number picks the reader, and only the Form reader takes the environment, since
    // its defaults depend on it.
    if (c.record == 0) fault = testing::fault_of(deserialize_form(value, env), "read");
    if (c.record == 1) fault = testing::fault_of(deserialize_ortho_form(value), "read");
    if (c.record == 2) fault = testing::fault_of(deserialize_combine_form(value), "read");
    EXPECT_EQ(fault, c.fault);
  }
}

TEST(FormJson, CoordinateModes) {
  struct Case {
    std::string_view json;
    // Set when the text reads as a mode; otherwise the fault is compared instead.
    std::optional<CoordinateMode> mode;
    std::string_view fault;
  };
  // A mode may be written as a plain string or as an object with that one name and null as its
  // value. Names must match in case, so "groundmetres" is unknown. An object with no member or
  // with two is refused for its count, and one whose single value is not null for the type of that
  // value.
  const Case cases[] = {
      {R"("GroundMetres")", CoordinateMode::GroundMetres, ""},
      {R"({"GroundMetres": null})", CoordinateMode::GroundMetres, ""},
      {R"("AsScanned")", CoordinateMode::AsScanned, ""},
      {R"("GroundIntlFeet")", CoordinateMode::GroundIntlFeet, ""},
      {R"("Metres")",
       std::nullopt,
       "unknown variant `Metres`, expected one of `AsScanned`, `GroundUsFeet`, `GroundMetres`, "
       "`GroundIntlFeet`"},
      {R"({"groundmetres": null})",
       std::nullopt,
       "unknown variant `groundmetres`, expected one of `AsScanned`, `GroundUsFeet`, "
       "`GroundMetres`, `GroundIntlFeet`"},
      {R"({"GroundMetres": 1})", std::nullopt, "invalid type: integer `1`, expected unit variant"},
      {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"AsScanned": null, "GroundMetres": null})",
       std::nullopt,
       "invalid value: map, expected map with a single key"},
      {R"(2)", std::nullopt, "invalid type: integer `2`, expected string or map"},
      {R"(["GroundMetres"])", std::nullopt, "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto mode = deserialize_coordinate_mode(parsed(c.json));
    if (c.mode) {
      ASSERT_TRUE(mode.has_value()) << mode.error();
      EXPECT_EQ(*mode, *c.mode);
    } else {
      // Asserted rather than expected, because error() may only be called on a result that holds
      // no value.
      ASSERT_FALSE(mode.has_value());
      EXPECT_EQ(mode.error(), c.fault);
    }
  }
}

TEST(FormJson, AreaLimits) {
  struct Case {
    std::string_view json;
    std::string_view fault;  // empty: reads
  };
  // Four strings are needed, but their content is not looked at: empty texts and "abc" both read.
  // Too few and too many give different messages: three elements report the length that was
  // expected, five only ask for fewer. A single string with four numbers in it is not split.
  const Case cases[] = {
      {R"(["", "", "", ""])", ""},
      {R"(["-5", "-5.5", "10", "abc"])", ""},
      {R"(["1", "2", "3"])", "invalid length 3, expected an array of length 4"},
      {R"([])", "invalid length 0, expected an array of length 4"},
      {R"(["1", "2", "3", "4", "5"])", "invalid length 5, expected fewer elements in array"},
      {R"(["1", 2, "3", "4"])", "invalid type: integer `2`, expected a string"},
      {R"("1 2 3 4")", R"(invalid type: string "1 2 3 4", expected an array of length 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto bbox = deserialize_bbox(parsed(c.json));
    EXPECT_EQ(testing::fault_of(bbox), c.fault);
  }
  // The fault table shows only that this one reads; here the texts must also come back unchanged
  // and in order, "abc" included.
  auto bbox = deserialize_bbox(parsed(R"(["-5", "-5.5", "10", "abc"])"));
  ASSERT_TRUE(bbox.has_value());
  EXPECT_EQ(*bbox, (std::array<std::string, 4>{"-5", "-5.5", "10", "abc"}));
}

}  // namespace
}  // namespace kestry
