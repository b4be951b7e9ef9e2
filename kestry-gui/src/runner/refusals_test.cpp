#include "runner/refusals.h"

#include "base/test_support.h"
#include "runner/run_workers.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using Found = std::optional<RunRefusal>;

TEST(Refusals, APrepRunsRefusalIsTheExportsUnlessItNamesAnOption) {
  testing::TestFolder folder("kestry-refusals");
  const std::filesystem::path exp = folder.mkdir("export");
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  const std::pair<ToolError, Found> cases[] = {
      {ToolError{
           ToolError::Refused{exp.string() + "/Camera1: no file ending in \"_Camera1.PosC\""}},
       RunRefusal::ExportFiles},
      {ToolError{ToolError::Parse{exp / "Camera1" / "a_Camera1.PosC", 3, "a cell"}},
       RunRefusal::ExportFiles},
      {ToolError{ToolError::UnitMismatch{}}, RunRefusal::ExportFiles},
      {ToolError{ToolError::Io{exp / "Camera1" / "Camera1Param.txt", missing}},
       RunRefusal::ExportFiles},
      {ToolError{ToolError::Io{exp, missing}}, RunRefusal::ExportFiles},
      {ToolError{ToolError::Refused{"--out o is the export folder or lies inside it"}},
       RunRefusal::Stated},
      // The folder out holding the user's own files, and what the coordinates allow, are put
      // right by what the text says, not by exporting again.
      {ToolError{ToolError::Refused{(folder / "out" / "images").string() +
                                    ": holds \"notes.txt\", which a Kestry run does not write "
                                    "there, so this run will not delete it."}},
       RunRefusal::Stated},
      {ToolError{ToolError::Refused{"--crs EPSG:2229 does not reproduce the camera stations"}},
       RunRefusal::Stated},
      // The raw capture folder, another scan's or none, is put right under More options.
      {ToolError{ToolError::Refused{"--raw " + (folder / "raw").string() +
                                    ": its GNSS log puts the receiver 27.8 km from the photos"}},
       RunRefusal::RawCapture},
      // A folder out named like the export, beside it: its name holds the export's path, but
      // the refusal names the folder out, not the export.
      {ToolError{ToolError::Refused{exp.string() +
                                    "_kestry/images: holds \"notes.txt\", which a "
                                    "Kestry run does not write there, so this run will not "
                                    "delete it."}},
       RunRefusal::Stated},
      {ToolError{ToolError::Refused{"images in " + exp.string() + "-2 are the user's"}},
       RunRefusal::Stated},
      {ToolError{ToolError::Refused{"the export " + exp.string() + " has no Camera1"}},
       RunRefusal::ExportFiles},
      {ToolError{ToolError::Refused{"no frames in \"" + exp.string() + "\""}},
       RunRefusal::ExportFiles},
      // Writing into the folder out is the run's own failure, not the export's.
      {ToolError{ToolError::Io{folder / "out" / "frames.csv", missing}}, std::nullopt},
      // A folder of the folder out that may not be written fails every run into it alike,
      // until it may be written or another folder out is chosen.
      {ToolError{ToolError::Io{folder / "out" / "packages" / "3dsurvey" / "cameras.txt",
                               std::make_error_code(std::errc::permission_denied)}},
       RunRefusal::OutNotWritable},
      {ToolError{ToolError::Io{folder / "out" / "frames.csv",
                               std::make_error_code(std::errc::read_only_file_system)}},
       RunRefusal::OutNotWritable},
      // No room on the disk fails every run alike until room is made, whichever file it was.
      {ToolError{ToolError::Io{folder / "out" / "kestry-manifest.json",
                               std::make_error_code(std::errc::no_space_on_device)}},
       RunRefusal::DiskFull},
      {ToolError{ToolError::Io{folder / "out" / "surface" / "cloud.las",
                               std::error_code(EDQUOT, std::system_category())}},
       RunRefusal::DiskFull},
      {ToolError{ToolError::Io{exp / "Camera1" / "a.jpg",
                               std::error_code(ENOSPC, std::system_category())}},
       RunRefusal::DiskFull},
      {ToolError{ToolError::VerificationFailed{"x"}}, std::nullopt},
      {ToolError{ToolError::NotImplemented{"x"}}, std::nullopt},
      {ToolError{ToolError::Json{}}, std::nullopt},
  };
  for (const auto& [error, refusal] : cases) {
    SCOPED_TRACE(format_tool_error(error));
    EXPECT_EQ(prep_refusal(error, exp), refusal);
  }
}

TEST(Refusals, AReCheckThatCannotRunIsThePackages) {
  const std::pair<ToolError, Found> cases[] = {
      {ToolError{ToolError::Io{"p/kestry-manifest.json",
                               std::make_error_code(std::errc::permission_denied)}},
       RunRefusal::PackageFiles},
      {ToolError{ToolError::Json{}}, RunRefusal::PackageFiles},
      {ToolError{ToolError::Parse{"p/frames.csv", 2, "x"}}, RunRefusal::PackageFiles},
      {ToolError{ToolError::Refused{"camera index 3"}}, RunRefusal::PackageFiles},
      {ToolError{ToolError::Refused{"p is being written by a Kestry run (process 7) right now, "
                                    "so it is not a finished package yet. Check it again once "
                                    "that run has ended"}},
       RunRefusal::Stated},
      {ToolError{ToolError::VerificationFailed{"neither the export nor frames.csv"}},
       RunRefusal::PackageFiles},
      {ToolError{ToolError::NotImplemented{"x"}}, std::nullopt},
  };
  for (const auto& [error, refusal] : cases) {
    SCOPED_TRACE(format_tool_error(error));
    EXPECT_EQ(recheck_refusal(error), refusal);
  }
}

TEST(Refusals, AnOrthomosaicsRefusalsNameTheMeshTheCrdOrTheImageSize) {
  using mesh_georef::ExportError;
  using mesh_georef::GeorefError;
  const std::pair<GeorefError, Found> ground[] = {
      {GeorefError{GeorefError::NoCrd{"m"}}, RunRefusal::CrdFile},
      {GeorefError{GeorefError::Crd{"not a CHC .crd"}}, RunRefusal::CrdFile},
      {GeorefError{GeorefError::Export{ExportError{ExportError::NoMetadata{"m"}}}},
       RunRefusal::MeshFiles},
      {GeorefError{GeorefError::Export{ExportError{ExportError::NoTiles{"m"}}}},
       RunRefusal::MeshFiles},
      {GeorefError{GeorefError::NoPosI{"m"}}, RunRefusal::MeshFiles},
      {GeorefError{GeorefError::Export{ExportError{ExportError::NoGnssLog{"g"}}}},
       RunRefusal::Stated},
      {GeorefError{GeorefError::TooFewEpochs{3}}, RunRefusal::Stated},
      {GeorefError{GeorefError::Zone{"ambiguous"}}, RunRefusal::Stated},
      {GeorefError{GeorefError::Geodesy{"x"}}, std::nullopt},
      {GeorefError{GeorefError::NoExtent{}}, std::nullopt},
  };
  for (const auto& [error, refusal] : ground) {
    SCOPED_TRACE(mesh_georef::to_text(error));
    EXPECT_EQ(ground_refusal(error), refusal);
  }
  using mesh_ortho::OrthoError;
  const std::pair<OrthoError, Found> render[] = {
      {OrthoError{mesh_ortho::MeshReadError{mesh_ortho::MeshReadError::NoMetadata{"m"}}},
       RunRefusal::MeshFiles},
      {OrthoError{mesh_ortho::AtlasError{mesh_ortho::AtlasError::AtlasDecode{"t.jpg", "x"}}},
       RunRefusal::MeshFiles},
      {OrthoError{OrthoError::NoVertices{}}, RunRefusal::MeshFiles},
      {OrthoError{mesh_ortho::GridError{mesh_ortho::GridError::GridSize{1e6, 1e6, 100}}},
       RunRefusal::OrthoGrid},
      {OrthoError{OrthoError::Refusal{"no unit", true}}, RunRefusal::Stated},
      {OrthoError{mesh_ortho::WriteError{mesh_ortho::WriteError::Write{"o.tif", "disk full"}}},
       std::nullopt},
  };
  for (const auto& [error, refusal] : render) {
    SCOPED_TRACE(mesh_ortho::ortho_error_message(error));
    EXPECT_EQ(ortho_refusal(error), refusal);
  }
}

TEST(Refusals, ACombineRunsRefusalsNameTheFolderInTheTilesOrTheFolderOut) {
  using objmerge::DeliveryError;
  using objmerge::MergeError;
  const std::pair<MergeError, Found> cases[] = {
      {MergeError{MergeError::NoTiles{"m"}}, RunRefusal::TileFolder},
      {MergeError{MergeError::OneTile{"m/Tile_1", "Tile_1", "m"}}, RunRefusal::TileFolder},
      {MergeError{MergeError::OsgbCopy{"m/OSGB", std::nullopt}}, RunRefusal::TileFolder},
      {MergeError{MergeError::InsideExport{"m/out", "m"}}, RunRefusal::FolderOut},
      {MergeError{MergeError::Parse{"m/t.obj", 4, "x"}}, RunRefusal::TileFiles},
      {MergeError{MergeError::Unsupported{"m/t.obj", 4, "curv"}}, RunRefusal::TileFiles},
      {MergeError{MergeError::MaterialClash{"a", "b", "c"}}, RunRefusal::TileFiles},
      {MergeError{MergeError::TextureClash{"a", "b", "c"}}, RunRefusal::TileFiles},
      {MergeError{MergeError::Delivery{DeliveryError{DeliveryError::BadOrigin{"m.xml", "x"}}}},
       RunRefusal::TileFiles},
      {MergeError{MergeError::Delivery{DeliveryError{DeliveryError::NoOriginToApply{"m"}}}},
       RunRefusal::Stated},
      {MergeError{MergeError::Message{"name it with --name"}}, RunRefusal::Stated},
      {MergeError{MergeError::Io{"o/m.obj", "disk full"}}, std::nullopt},
      {MergeError{MergeError::ReadBack{1.5, "1.49"}}, std::nullopt},
  };
  for (const auto& [error, refusal] : cases) {
    SCOPED_TRACE(objmerge::merge_error_message(error));
    EXPECT_EQ(merge_refusal(error), refusal);
  }
}

}  // namespace
}  // namespace kestry

namespace kestry {
namespace {

// The step bar names the stage whose file a failed run could not write: by where the file lies
// in the folder out, not by which stage was running (the surface is written with the masks).
TEST(FailedRuns, TheStageOfAFileIsTheOneThatWritesIt) {
  const std::filesystem::path out = "/jobs/out";
  const std::pair<std::filesystem::path, std::optional<std::uint8_t>> cases[] = {
      {out / "surface" / "cloud.las", 2},
      {out / "surface" / "trajectory.txt", 2},
      // Written, or an earlier run's removed, by the stage running: the step bar knows it.
      {out / "masks" / "C1_rim.png", std::nullopt},
      {out / "packages" / "3dsurvey" / "cameras.txt", std::nullopt},
      {out / "frames.csv", std::nullopt},
      {out / "images" / "C1_0001.jpg", std::nullopt},
      {out / "README.txt", std::nullopt},
      {out / "verify" / "verify.json", std::nullopt},
      {out / "kestry-report.html", std::nullopt},
      {out / "kestry-manifest.json", std::nullopt},
      {out / ".kestry-journal", std::nullopt},
      // The export's own photo, tagged in place, is no file of the folder out.
      {"/jobs/export/Camera1/a.jpg", std::nullopt},
  };
  for (const auto& [path, stage] : cases) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(stage_of_written_file(path, out), stage);
  }
}

// What a run left in its folder out reaches the window with its end.
TEST(FailedRuns, TheFinishedCarriesWhatTheRunLeftInItsFolder) {
  for (const FolderLeft left : {FolderLeft::Nothing,
                                FolderLeft::EarlierPackage,
                                FolderLeft::EarlierRecord,
                                FolderLeft::EarlierUnfinished,
                                FolderLeft::Unfinished,
                                FolderLeft::EarlierFailed,
                                FolderLeft::EarlierMissingFiles}) {
    ToolError error{ToolError::Cancelled{"write the images"}};
    error.folder_left = left;
    const run_event::Finished finished = finished_from_error(error, 1.0);
    EXPECT_EQ(finished.outcome, RunOutcome::Cancelled);
    EXPECT_EQ(finished.folder_left, left);
  }
}

}  // namespace
}  // namespace kestry
