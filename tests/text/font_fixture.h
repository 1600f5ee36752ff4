// Shared set-up of the font tests: a scratch folder holding DejaVu Sans as
// the default font, and the font system closed again after every test.
#pragma once

#include "../support/scratch_fixture.h"
#include "text/font.h"

#include <gtest/gtest.h>

#include <string>

namespace fonttest {

inline const std::string& DejaVuSans() {
    static const std::string bytes =
        fstest::ReadAll("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return bytes;
}

class FontFixture : public scratchtest::ScratchFixture {
protected:
    FontFixture() { EXPECT_FALSE(DejaVuSans().empty()) << "fonts-dejavu-core is missing"; }
    ~FontFixture() override { CloseFontSystem(); }

    // Opens the font system on a default font of DejaVu Sans.
    nWindowSystemFont* OpenWithDejaVu() {
        Put("default.ttf", DejaVuSans());
        EXPECT_TRUE(OpenFontSystem());
        return GetDefaultSystemFont();
    }
};

} // namespace fonttest
