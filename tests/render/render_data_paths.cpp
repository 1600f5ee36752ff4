// Every renderer set up on the shader path in these tests reads the small
// shader library and pattern textures of tests/render/data by search path,
// as the player reads its own.
#include "foundation/filesystem.h"

#include <gtest/gtest.h>

namespace {

class RenderDataPaths : public ::testing::Environment {
public:
    void SetUp() override { AddSearchPath(nString(OV_RENDER_TEST_DATA)); }
    void TearDown() override { SetSearchPaths(nList<nString>()); }
};

[[maybe_unused]] ::testing::Environment* const g_render_data_paths =
    ::testing::AddGlobalTestEnvironment(new RenderDataPaths);

} // namespace
