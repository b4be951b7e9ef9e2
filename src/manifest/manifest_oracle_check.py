"""Independent check of a written kestry-manifest.json.

Reads the file with Python's json module and verifies: the keys of every record in their
declared order; that re-printing the parsed document with two-space indentation, the JSON
string escapes and the manifest's number form gives the file byte for byte; and that every
number text is the shortest text that reads back to its double. Exit status 0 when all hold.
"""
import json
import re
import sys

KEYS = {
    "Manifest": ["tool", "export", "unit", "georeference", "height", "attitude", "calibration",
                 "masks", "images", "run_options", "frames", "guards", "carriers", "verification",
                 "warnings", "run_finished", "sha256_of_every_file_written"],
    "ToolSection": ["name", "version", "git_commit", "run"],
    "RunStamp": ["tool_version", "started_at", "invocation", "input_digest"],
    "ExportSection": ["absolute_path", "project_name", "frame_counts", "sha256_of_every_file_read",
                      "copre_kml_altitude_note", "path_from_package", "raw_path_from_package",
                      "raw_log_first_fix"],
    "UnitSection": ["value", "read_from", "las_wkt_claimed"],
    "Georeference": ["class", "crs", "identification", "residual_m", "runner_up", "convergence_deg",
                     "point_scale", "geodetic_columns_are_imu", "geoid_separation",
                     "geoid_separation_sd_m", "anchor"],
    "Crs": ["epsg", "name", "unit", "label_code_realisation", "geodetic_epsg", "projection"],
    "TmParams": ["latitude_of_origin_deg", "central_meridian_deg", "scale_factor", "false_easting",
                 "false_northing", "ellipsoid"],
    "Lcc2spParams": ["latitude_of_origin_deg", "central_meridian_deg", "standard_parallel_1_deg",
                     "standard_parallel_2_deg", "false_easting", "false_northing", "ellipsoid"],
    "Ellipsoid": ["semi_major_axis_m", "inverse_flattening"],
    "Length": ["value", "unit"],
    "CrsIdentification": ["identified_grid", "identified_epsg_label", "identified_epsg_candidates",
                          "identified_from", "identification_residual_mm", "n_candidates_executed",
                          "nearest_rejected", "table_snapshot", "parameters_from", "caveat"],
    "Anchor": ["model", "ellipsoid", "class", "tangent_lat_deg", "tangent_lon_deg",
               "tangent_h_ell_m", "translation_m", "residual_max_mm", "residual_rms_mm",
               "scale_ppm", "rotation_from_identity_deg", "n_rows", "lever_applied"],
    "HeightSection": ["column_used", "geoid_separation", "geoid_separation_sd_m", "datum",
                      "geoid_applied", "exif_altituderef_is_nominal", "carried"],
    "GeoidSeparation": ["source", "separation_m", "spread_m", "n_fixes"],
    "AttitudeSection": ["convention", "posl_convention", "posl_residual_median_m",
                        "posl_rejected_residual_median_m", "metashape_txt_bit_exact",
                        "copre_attitude_copy_gap_deg", "photometric_lock"],
    "CalibrationSection": ["as_read", "untrusted_fields", "r_of_theta_table", "mask_radii_px",
                           "principal_point_emitted", "principal_point_alternative",
                           "derived_parameterisations"],
    "Camera": ["index", "calib", "cam_imu_rotation", "cam_imu_trans_m", "width", "height",
               "untrusted", "distortion_type", "raw_fields"],
    "Kb4": ["fx", "fy", "cx", "cy", "k"],
    "UntrustedCalibration": ["focal_length", "sensor_width", "sensor_height"],
    "MaskSection": ["policy", "cut", "cameras", "per_frame_written", "ground", "warnings"],
    "MaskCameraRecord": ["camera", "theta_max_deg", "r_max_px", "r88_px", "inside_cut_px",
                         "device_shell_excluded_px", "device_shell_excluded_fraction",
                         "device_shell_excluded_px_88", "kept_px", "kept_area_fraction",
                         "shell_verdict"],
    "GroundMaskSection": ["margin_deg", "saturated_ground_elevation_deg", "frames_written",
                          "kept_area_fraction_mean", "kept_area_fraction_min",
                          "kept_area_fraction_max", "trade"],
    "ImagesSection": ["mode", "requested", "tagged", "in_place", "export_files_rewritten",
                      "already_tagged", "hardlinked", "copied", "fell_back", "images"],
    "ImageRecord": ["name", "source", "stripped_sha256", "sha256", "delivery", "already_tagged",
                    "rewritten_in_place"],
    "RunOptionsSection": ["images", "masks", "surface", "targets", "crs", "theta_max",
                          "turn_max_deg_per_s", "derive_pinhole", "datum", "altitude",
                          "datum_assertion_cost", "raw_dir", "dry_run"],
    "FramesSection": ["total", "enabled", "disabled", "disabled_by_reason", "collisions_by_class"],
    "GuardVerdict": ["id", "status", "value", "threshold", "unit_label", "message"],
    "CarrierRecord": ["carrier", "files", "mask_cut", "runbook_frame", "evidence_status", "notes"],
}

failures = []


def expect_keys(obj, record, where, optional_keys=()):
    if obj is None:
        return False
    want = [k for k in KEYS[record] if k in obj or k not in optional_keys]
    got = [k for k, _ in obj]
    if got != want:
        failures.append(f"{where}: keys {got} != {want}")
        return False
    return True


class Obj(list):
    """An object as its list of (key, value) pairs, in document order."""

    def __contains__(self, key):
        return any(k == key for k, _ in self)

    def get(self, key):
        for k, v in self:
            if k == key:
                return v
        return None


def check_length(v, where):
    expect_keys(v, "Length", where)


def check_projection_params(p, where):
    name, params = p[0]
    expect_keys(params, "Lcc2spParams" if name == "Lcc2sp" else "TmParams", where)
    check_length(params.get("false_easting"), where + ".false_easting")
    check_length(params.get("false_northing"), where + ".false_northing")
    expect_keys(params.get("ellipsoid"), "Ellipsoid", where + ".ellipsoid")


def check_document(doc):
    expect_keys(doc, "Manifest", "manifest",
                ("run_finished", "sha256_of_every_file_written"))
    tool = doc.get("tool")
    expect_keys(tool, "ToolSection", "tool")
    expect_keys(tool.get("run"), "RunStamp", "tool.run")
    expect_keys(doc.get("export"), "ExportSection", "export",
                ("path_from_package", "raw_path_from_package", "raw_log_first_fix"))
    expect_keys(doc.get("unit"), "UnitSection", "unit")
    g = doc.get("georeference")
    if g is not None:
        expect_keys(g, "Georeference", "georeference")
        crs = g.get("crs")
        if crs is not None:
            expect_keys(crs, "Crs", "georeference.crs")
            if isinstance(crs.get("projection"), Obj):
                check_projection_params(crs.get("projection"), "georeference.crs.projection")
        if g.get("identification") is not None:
            expect_keys(g.get("identification"), "CrsIdentification", "georeference.identification")
        check_length(g.get("geoid_separation"), "georeference.geoid_separation")
        if g.get("anchor") is not None:
            expect_keys(g.get("anchor"), "Anchor", "georeference.anchor")
    h = doc.get("height")
    expect_keys(h, "HeightSection", "height", ("carried",))
    check_length(h.get("geoid_separation"), "height.geoid_separation")
    if h.get("geoid_applied") is not None:
        expect_keys(h.get("geoid_applied"), "GeoidSeparation", "height.geoid_applied")
    expect_keys(doc.get("attitude"), "AttitudeSection", "attitude")
    for i, c in enumerate(doc.get("calibration")):
        expect_keys(c, "CalibrationSection", f"calibration[{i}]")
        cam = c.get("as_read")
        expect_keys(cam, "Camera", f"calibration[{i}].as_read")
        expect_keys(cam.get("calib"), "Kb4", f"calibration[{i}].as_read.calib")
        expect_keys(cam.get("untrusted"), "UntrustedCalibration", f"calibration[{i}].untrusted")
        for t in cam.get("cam_imu_trans_m"):
            check_length(t, f"calibration[{i}].cam_imu_trans_m")
        raw = [k for k, _ in cam.get("raw_fields")]
        if raw != sorted(raw, key=lambda k: k.encode()):
            failures.append(f"calibration[{i}].raw_fields not in byte order: {raw}")
    m = doc.get("masks")
    if m is not None:
        expect_keys(m, "MaskSection", "masks", optional_keys=("ground",))
        for c in m.get("cameras"):
            expect_keys(c, "MaskCameraRecord", "masks.cameras")
        if "ground" in m:
            expect_keys(m.get("ground"), "GroundMaskSection", "masks.ground")
    im = doc.get("images")
    if im is not None:
        expect_keys(im, "ImagesSection", "images")
        for r in im.get("images"):
            expect_keys(r, "ImageRecord", "images.images")
    expect_keys(doc.get("run_options"), "RunOptionsSection", "run_options")
    f = doc.get("frames")
    expect_keys(f, "FramesSection", "frames")
    reasons = [k for k, _ in f.get("disabled_by_reason")]
    if reasons != sorted(reasons, key=lambda k: k.encode()):
        failures.append(f"frames.disabled_by_reason not in byte order: {reasons}")
    for v in doc.get("guards"):
        expect_keys(v, "GuardVerdict", "guards")
    for c in doc.get("carriers"):
        expect_keys(c, "CarrierRecord", "carriers")


def number_text(x):
    """The manifest's number form, from Python's shortest round-trip digits."""
    if x == 0:
        return "-0.0" if str(x).startswith("-") else "0.0"
    sign = "-" if x < 0 else ""
    mantissa, _, exp = ("%r" % abs(x)).partition("e")
    int_part, _, frac_part = mantissa.partition(".")
    digits = (int_part + frac_part).lstrip("0")
    point = len(int_part) + (int(exp) if exp else 0)  # digits before the point
    lead_zeros = len(int_part + frac_part) - len((int_part + frac_part).lstrip("0"))
    e = point - 1 - lead_zeros
    digits = digits.rstrip("0") or "0"
    if -5 <= e <= 15:
        if e >= 0:
            whole = digits[: e + 1].ljust(e + 1, "0")
            frac = digits[e + 1:] or "0"
            return f"{sign}{whole}.{frac}"
        return f"{sign}0.{'0' * (-e - 1)}{digits}"
    rest = "." + digits[1:] if len(digits) > 1 else ""
    return f"{sign}{digits[0]}{rest}e{'+' if e >= 0 else '-'}{abs(e)}"


def string_text(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch in "\b\t\n\f\r":
            out.append({"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}[ch])
        elif o < 0x20:
            out.append("\\u%04x" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


class Num:
    def __init__(self, text):
        self.text = text


def pretty(v, depth=0):
    pad = "  " * (depth + 1)
    end = "  " * depth
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, Num):
        if re.fullmatch(r"-?\d+", v.text):
            return str(int(v.text))
        x = float(v.text)
        shortest = number_text(x)
        if shortest != v.text:
            failures.append(f"number {v.text} is not the shortest form {shortest}")
        if float(shortest) != x:
            failures.append(f"number {v.text} does not read back")
        return shortest
    if isinstance(v, str):
        return string_text(v)
    if isinstance(v, Obj):
        if not v:
            return "{}"
        return "{\n" + ",\n".join(pad + string_text(k) + ": " + pretty(x, depth + 1)
                                  for k, x in v) + "\n" + end + "}"
    if not v:
        return "[]"
    return "[\n" + ",\n".join(pad + pretty(x, depth + 1) for x in v) + "\n" + end + "]"


def main(path):
    raw = open(path, "rb").read()
    text = raw.decode("utf-8")
    doc = json.loads(text, object_pairs_hook=Obj, parse_float=Num, parse_int=Num)
    check_document(doc)
    again = pretty(doc).encode("utf-8")
    if again != raw:
        n = next((i for i in range(min(len(raw), len(again))) if raw[i] != again[i]),
                 min(len(raw), len(again)))
        failures.append(f"re-printed text differs at byte {n}: {raw[n:n+40]!r} vs {again[n:n+40]!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
