// The recording goes to the service as it is: nothing on the way, neither the
// client nor libcurl, makes a copy of it whole.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cloud/cloud.h"
#include "engine/signed_in_cloud.h"
#include "support/allocation_tally.h"

namespace {

// libcurl's allocations, told to the tally like operator new's.
void* counted_malloc(size_t size) {
  test_support::count_allocation(size);
  return std::malloc(size);
}
void* counted_realloc(void* memory, size_t size) {
  test_support::count_allocation(size);
  return std::realloc(memory, size);
}
void* counted_calloc(size_t count, size_t size) {
  test_support::count_allocation(count * size);
  return std::calloc(count, size);
}
char* counted_strdup(const char* text) {
  test_support::count_allocation(std::strlen(text) + 1);
  return ::strdup(text);
}

class UploadAllocationTest : public SignedInCloudTest {
 protected:
  static void SetUpTestSuite() {
    // Before anything else in the program sets libcurl up.
    ASSERT_EQ(curl_global_init_mem(CURL_GLOBAL_DEFAULT, counted_malloc, std::free, counted_realloc, counted_strdup,
                                   counted_calloc),
              CURLE_OK);
  }
};

TEST_F(UploadAllocationTest, TheRecordingIsNeverCopiedWhole) {
  ASSERT_TRUE(test_support::counting_linked);
  {
    test_support::AllocationTally tally;
    test_support::CountAllocations counted(tally);
    CURL* handle = curl_easy_init();
    curl_easy_cleanup(handle);
    ASSERT_GT(tally.count, 0) << "libcurl's allocations are not counted";
  }
  std::vector<uint8_t> recording(4 * 1024 * 1024);
  for (size_t i = 0; i < recording.size(); ++i) recording[i] = static_cast<uint8_t>(i * 7);
  test_support::AllocationTally tally;
  {
    test_support::CountAllocations counted(tally);
    ASSERT_TRUE(cloud::dictate_opus(recording, {.input_language = std::nullopt, .polish_preset = "refined",
                                                .translate_to = std::nullopt, .auto_polish = true}));
  }
  EXPECT_LT(tally.largest, recording.size() / 2);
  auto requests = cloud.requests_to("/api/v1/dictate");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].files.find("audio")->second.content == std::string(recording.begin(), recording.end()));
}

}  // namespace
