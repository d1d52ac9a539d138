#include "shell/rendering.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_folder.h"

namespace qx::shell {
namespace {

namespace fs = std::filesystem;

TEST(RenderingTest, ARenderNodeMeansAGpu) {
  test_support::TempFolder scratch;
  const fs::path dri = scratch.path() / "dri";
  EXPECT_FALSE(has_render_node(dri));  // no folder: no GPU
  fs::create_directory(dri);
  std::ofstream(dri / "card0").put('\n');  // a display controller alone draws nothing for us
  EXPECT_FALSE(has_render_node(dri));
  std::ofstream(dri / "renderD128").put('\n');
  EXPECT_TRUE(has_render_node(dri));
}

}  // namespace
}  // namespace qx::shell
