// whisper.cpp and llama.cpp share one ggml and live side by side in one process.
#include <ggml-backend.h>
#include <gtest/gtest.h>
#include <llama.h>
#include <whisper.h>

#include <string>

namespace {

TEST(NativeLibrariesTest, BothLinkAndInitialiseInOneProcess) {
  llama_backend_init();
  ASSERT_GE(ggml_backend_dev_count(), 1u);
  EXPECT_STREQ(ggml_backend_dev_name(ggml_backend_dev_get(0)), "CPU");

  std::string whisper_info = whisper_print_system_info();
  EXPECT_NE(whisper_info.find("CPU"), std::string::npos);

  // Both loaders answer a missing file with no model rather than a crash.
  auto whisper_params = whisper_context_default_params();
  whisper_params.use_gpu = false;
  EXPECT_EQ(whisper_init_from_file_with_params("/nonexistent/model.bin", whisper_params), nullptr);
  EXPECT_EQ(llama_model_load_from_file("/nonexistent/model.gguf", llama_model_default_params()),
            nullptr);
  llama_backend_free();
}

}  // namespace
