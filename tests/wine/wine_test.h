#pragma once

#include "wine/wine_session.h"

#include <gtest/gtest.h>

// A test of the Windows program: skipped, with the reason, when wine or the program is not there.
class CWineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CWineSession::Get().SkipReason().empty())
        {
            GTEST_SKIP() << "Skipped under wine: " << CWineSession::Get().SkipReason();
        }
    }

    const CWineSession& Wine() const { return CWineSession::Get(); }
};
