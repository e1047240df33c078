// The shader parameter panel shown on a test map: what the panel, ramp and file-browse tests
// all need before they drive it.
#pragma once

#include "../map/map_test_host.h"
#include "ui/osl_shader_param_rollup.h"
#include "ui_test_app.h"

#include <QTest>

#include <memory>
#include <string>

class ParamPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MapTestRoot();
        EnsureTestApplication();
    }
    void TearDown() override { panel_.reset(); }

    // Sets the map's code and shows a panel on its shader block.
    void Open(const std::string& code, int width = 420, int height = 700) {
        map_.SetCode(code);
        ShowPanel(width, height);
    }
    void ShowPanel(int width = 420, int height = 700) {
        ASSERT_NE(map_->ShaderBlock(), nullptr);
        panel_ = std::make_unique<OSLShaderParamRollup>();
        panel_->SetParamBlock(map_.get(), map_->ShaderBlock());
        panel_->resize(width, height);
        panel_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
    }
    ParamID Id(const wchar_t* name) const { return IDOf(map_->ShaderBlock(), name); }

    MapHolder map_;
    std::unique_ptr<OSLShaderParamRollup> panel_;
};
