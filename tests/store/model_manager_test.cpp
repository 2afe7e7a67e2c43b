/*
 * Checks how a model's status, download source and JSON form follow from the catalogue and from
 * what lies in the models folder. The fixture gives its tests a temporary home, and they build the
 * expected paths from the default catalogue. A test that changes the catalogue must write it out
 * with write_models_json before it asks again, because the member is only the test's own copy. The
 * JSON test at the end needs no home, as it only converts values.
 */
#include "store/model_manager.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "support/files.h"
#include "support/models_catalogue.h"
#include "support/temp_home.h"

namespace {

using model_manager::ModelStatus;
using test_support::TempHome;

class ModelStatusTest : public testing::Test {
 protected:
  TempHome home;
  config::ModelsConfig catalogue = config::default_models_config();

  std::filesystem::path models_dir() const { return home.data_dir() / "models"; }
  // The layout the tests rely on is models/<model_id>/<model_file> under the data folder, so
  // changing either field of the catalogue moves the path.
  std::filesystem::path asr_path() const {
    return models_dir() / catalogue.asr.model_id / catalogue.asr.model_file;
  }
};

TEST_F(ModelStatusTest, NothingDownloadedYet) {
  EXPECT_EQ(model_manager::get_model_status("whisper-large-v3-turbo"), ModelStatus::NotDownloaded);
  EXPECT_EQ(model_manager::get_models_dir(), models_dir());
  // Asking for a status or for the folder's path must not create the folder.
  EXPECT_FALSE(std::filesystem::exists(models_dir()));
}

TEST_F(ModelStatusTest, AnUnknownIdIsRefusedAndCreatesNothing) {
  // Near misses of a real id: a prefix, another case, a trailing space and nothing at all. Ids
  // match only when they are exactly equal.
  for (std::string id : {"whisper", "WHISPER-LARGE-V3-TURBO", "whisper-large-v3-turbo ", ""}) {
    auto status = model_manager::get_model_status(id);
    ASSERT_FALSE(status) << id;
    EXPECT_EQ(status.error().message, "Unknown model: " + id);
  }
  EXPECT_FALSE(std::filesystem::exists(models_dir()));
}

TEST_F(ModelStatusTest, AnythingAtThePathCountsAsReady) {
  std::filesystem::create_directories(asr_path().parent_path());
  // Asks afresh on each call, so every change on disk below is seen by the next check.
  auto ready = [&] { return model_manager::get_model_status(catalogue.asr.model_id); };

  // An empty file is enough: the size is not compared with the catalogue's size_bytes.
  test_support::write_file(asr_path(), "");
  EXPECT_EQ(ready(), ModelStatus::Ready);

  std::filesystem::remove(asr_path());
  std::filesystem::create_directory(asr_path());
  EXPECT_EQ(ready(), ModelStatus::Ready);

  // Looked up through symbolic links: a dangling one is no model.
  std::filesystem::remove(asr_path());
  std::filesystem::create_symlink(home.home() / "nowhere", asr_path());
  EXPECT_EQ(ready(), ModelStatus::NotDownloaded);
  // Writing the target alone turns the status to Ready, while the link itself stays as it was.
  test_support::write_file(home.home() / "nowhere", "model");
  EXPECT_EQ(ready(), ModelStatus::Ready);
}

TEST_F(ModelStatusTest, AnEditedCatalogueTakesEffectAtOnce) {
  std::filesystem::create_directories(asr_path().parent_path());
  test_support::write_file(asr_path(), "model");
  // Ready first, so that the later NotDownloaded can only come from the edited catalogue: the file
  // stays on disk, but the path now ends in other.bin.
  EXPECT_EQ(model_manager::get_model_status(catalogue.asr.model_id), ModelStatus::Ready);

  catalogue.asr.model_file = "other.bin";
  test_support::write_models_json(home.data_dir(), catalogue);
  EXPECT_EQ(model_manager::get_model_status(catalogue.asr.model_id), ModelStatus::NotDownloaded);
}

TEST_F(ModelStatusTest, TheSpeechModelWinsWhenBothIdsAreEqual) {
  catalogue.polish.model_id = catalogue.asr.model_id;
  test_support::write_models_json(home.data_dir(), catalogue);
  // Built after the ids are made equal, so both models share one folder and differ only in file
  // name. Only the language model's file is written, so a lookup that picked that model would
  // report Ready.
  auto polish_path = models_dir() / catalogue.polish.model_id / catalogue.polish.model_file;
  std::filesystem::create_directories(polish_path.parent_path());
  test_support::write_file(polish_path, "model");

  EXPECT_EQ(model_manager::get_model_status(catalogue.asr.model_id), ModelStatus::NotDownloaded);
  auto source = model_manager::find_model_url(catalogue.asr.model_id);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->url, catalogue.asr.url);
  EXPECT_EQ(source->model_file, catalogue.asr.model_file);
  EXPECT_EQ(source->size_bytes, catalogue.asr.size_bytes);
}

TEST_F(ModelStatusTest, TheListHoldsTheSpeechModelThenTheLanguageModel) {
  // Only the language model is on disk, which gives the two entries different statuses.
  auto polish_path = models_dir() / catalogue.polish.model_id / catalogue.polish.model_file;
  std::filesystem::create_directories(polish_path.parent_path());
  test_support::write_file(polish_path, "");

  auto models = model_manager::get_available_models();
  // The ordered type keeps keys as they were inserted, so the comparison below fixes the order of
  // the keys as well as their values.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& model : models) list.push_back(model_manager::to_json(model));
  EXPECT_EQ(json_text::dump(list),
            R"x([{"id":"whisper-large-v3-turbo","display_name":"Whisper Large V3 Turbo (99 languages)",)x"
            R"x("languages":["auto"],"size_bytes":574000000,"status":"not_downloaded"},)x"
            R"x({"id":"gemma-4-e4b","display_name":"Gemma 4 E4B (AI Polish)",)x"
            R"x("languages":[],"size_bytes":5340000000,"status":"ready"}])x");
}

TEST(ModelJsonTest, StatusAndDownloadEventForms) {
  using namespace model_manager;
  EXPECT_EQ(to_json(ModelStatus::NotDownloaded), "not_downloaded");
  EXPECT_EQ(to_json(ModelStatus::Downloading), "downloading");
  EXPECT_EQ(to_json(ModelStatus::Ready), "ready");

  // 512 of 2048 is 25 percent and keeps its decimal as 25.0; 1 of 3 is written with all the digits
  // needed to read back the same double. Events that carry nothing have no "data" key.
  struct Case {
    DownloadEvent event;
    std::string_view json;
  } cases[] = {
      {DownloadProgress{512, 2048, 25.0},
       R"({"event":"Progress","data":{"downloaded":512,"total":2048,"percent":25.0}})"},
      {DownloadProgress{1, 3, 100.0 / 3},
       R"({"event":"Progress","data":{"downloaded":1,"total":3,"percent":33.333333333333336}})"},
      {DownloadExtracting{}, R"({"event":"Extracting"})"},
      {DownloadComplete{}, R"({"event":"Complete"})"},
      {DownloadError{"disk \"full\""}, R"({"event":"Error","data":{"message":"disk \"full\""}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text::dump(to_json(c.event)), c.json);
}

}  // namespace
