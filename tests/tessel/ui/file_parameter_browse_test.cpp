// Choosing the file of a file input: the filters built from the image formats, the dialog's
// start folder, inputs that opt out, and the choice stored as one undo step.
#include "map/file_parameter_browse.h"
#include "param_panel_fixture.h"
#include "ui/shader_file_dialogs.h"

#include <trelm/core/hold.h>
#include <trelm/ui/qtrelm_widgets.h>

#include <QToolButton>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// The format list holds "name:ext,ext" entries separated by semicolons; "broken" has no colon.
TEST(FileParameterBrowse, FiltersListEveryFormatBetweenAllImagesAndAllFiles) {
    // Five filters: the combined image filter, openexr, png, tiff, and All Files at the end.
    const auto filters = ImageFileFilters("openexr:exr,sxr;broken;png:png;tiff:tif,tiff");
    ASSERT_EQ(filters.size(), 5u) << "the entry without a colon is skipped";
    EXPECT_EQ(filters[0].name, L"All Image Files");
    // The combined filter joins every format's patterns in the order the formats are listed.
    EXPECT_EQ(filters[0].patterns, L"*.exr;*.sxr;*.png;*.tif;*.tiff");
    EXPECT_EQ(filters[1].name, L"openexr (*.exr;*.sxr)");
    EXPECT_EQ(filters[1].patterns, L"*.exr;*.sxr");
    EXPECT_EQ(filters[2].name, L"png (*.png)");
    EXPECT_EQ(filters[3].patterns, L"*.tif;*.tiff");
    EXPECT_EQ(filters[4].name, L"All Files");
    EXPECT_EQ(filters[4].patterns, L"*.*");
    // QtFileFilters puts each filter's patterns in parentheses with spaces instead of semicolons
    // and joins the filters with two semicolons.
    EXPECT_EQ(QtFileFilters({filters[0], filters[1], filters[4]}),
              "All Image Files (*.exr *.sxr *.png *.tif *.tiff);;openexr (*.exr *.sxr);;"
              "All Files (*.*)");
    // The formats of the OpenImageIO in use: at least the common ones.
    const QString all = QtFileFilters(ImageFileFilters());
    EXPECT_TRUE(all.contains("*.png")) << all.toStdString();
    EXPECT_TRUE(all.contains("*.exr")) << all.toStdString();
}

// Fixture with a panel for a shader with three string inputs and a fake file chooser in place of
// the dialog.
class FileParameterBrowseTest : public ParamPanelTest {
protected:
    void SetUp() override {
        dir_ = MapTestRoot() / "browse_images";
        fs::create_directories(dir_);
        // Placeholder files: one named like UDIM tile 1001 for the pattern test, and one plain
        // file.
        std::ofstream(dir_ / "wood.1001.png") << "x";
        std::ofstream(dir_ / "stone.png") << "x";
        // The fake chooser counts its calls, records the folder and filter it is given and returns
        // answer_; an empty answer stands for a cancelled dialog.
        InstallImageFileChooser();
        saved_ = Prompts().chooseFile;
        Prompts().chooseFile = [this](bool save, const QString&, const QString& folder,
                                      const QString& filter) {
            ++asked_;
            EXPECT_FALSE(save);
            folder_ = folder;
            filter_ = filter;
            return answer_;
        };
        // Plain has no widget metadata, Tex has the filename widget, and Fixed has the filename
        // widget with autopop 0.
        Open("shader textured(string Plain = \"\", "
             "string Tex = \"\" [[ string widget = \"filename\" ]], "
             "string Fixed = \"\" [[ string widget = \"filename\", string autopop = \"0\" ]], "
             "output color Out = 0) { Out = texture(Tex, u, v); }");
    }
    void TearDown() override {
        // The panel is torn down first; then the saved chooseFile prompt and an empty file-open
        // chooser are put back.
        ParamPanelTest::TearDown();
        Prompts().chooseFile = saved_;
        SetFileOpenChooser({});
    }
    void ClickBrowse(const char* name) {
        // The file pickers are found by the name of their input.
        auto* picker = panel_->findChild<TrelmSDK::UI::QtrelmFilePicker*>(name);
        ASSERT_NE(picker, nullptr) << name;
        QTest::mouseClick(picker->browseButton(), Qt::LeftButton);
    }

    fs::path dir_;
    std::function<QString(bool, const QString&, const QString&, const QString&)> saved_;
    QString answer_, folder_, filter_;
    int asked_ = 0;
};

TEST_F(FileParameterBrowseTest, TheBrowseButtonStartsAtTheFileAndStoresTheChoiceAsOneUndoStep) {
    IParamBlock2* block = map_->ShaderBlock();
    const ParamID tex = Id(L"Tex");
    // FirstFileName reads the first filename-widget input, Tex here, and not Plain.
    EXPECT_EQ(map_->FirstFileName(), L"") << "an empty file input";
    block->SetValue(tex, 0, MSTR((dir_ / "stone.png").wstring()));
    EXPECT_EQ(map_->FirstFileName(), (dir_ / "stone.png").wstring());

    answer_ = QString::fromStdWString((dir_ / "wood.1001.png").wstring());
    const int steps = theHold.NumUndoSteps();
    ClickBrowse("Tex");
    ASSERT_EQ(asked_, 1);
    // The dialog starts in the folder of the current value, stone.png.
    EXPECT_EQ(fs::path(folder_.toStdWString()), dir_);
    EXPECT_TRUE(filter_.startsWith("All Image Files (")) << filter_.toStdString();
    EXPECT_TRUE(filter_.endsWith(";;All Files (*.*)")) << filter_.toStdString();
    EXPECT_EQ(block->GetStr(tex, 0), answer_.toStdWString());
    EXPECT_EQ(panel_->findChild<TrelmSDK::UI::QtrelmFilePicker*>("Tex")->path(), answer_);
    // The choice adds exactly one undo step, and undoing it restores stone.png.
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    theHold.Undo();
    EXPECT_EQ(block->GetStr(tex, 0), (dir_ / "stone.png").wstring());

    // Cancelling changes nothing.
    answer_.clear();
    ClickBrowse("Tex");
    EXPECT_EQ(asked_, 2);
    EXPECT_EQ(block->GetStr(tex, 0), (dir_ / "stone.png").wstring());
    // Cancelling still asks but adds no step, so the count is back where it was before the undone
    // choice.
    EXPECT_EQ(theHold.NumUndoSteps(), steps);

    // An input whose shader says "autopop" 0 offers no dialog.
    answer_ = "/elsewhere/a.png";
    // Fixed opts out: no prompt is shown and its value stays empty even though answer_ is set.
    ClickBrowse("Fixed");
    EXPECT_EQ(asked_, 2);
    EXPECT_EQ(block->GetStr(Id(L"Fixed"), 0), L"");
}

TEST_F(FileParameterBrowseTest, TheMapsOwnBrowseTakesTheFirstFileInputAndResolvesUdimPatterns) {
    IParamBlock2* block = map_->ShaderBlock();
    // The UDIM pattern is stored and read back as typed, while the dialog starts in dir_, the
    // folder of its tile file wood.1001.png.
    const MSTR pattern = (dir_ / "wood.<UDIM>.png").wstring();
    block->SetValue(Id(L"Tex"), 0, pattern);
    EXPECT_EQ(map_->FirstFileName(), pattern) << "the pattern resolves through its tile 1001";
    answer_ = QString::fromStdWString((dir_ / "stone.png").wstring());
    // BrowseFileParameter works on the first file input, Tex, and leaves Plain alone.
    map_->BrowseFileParameter();
    ASSERT_EQ(asked_, 1);
    EXPECT_EQ(fs::path(folder_.toStdWString()), dir_);
    EXPECT_EQ(block->GetStr(Id(L"Tex"), 0), answer_.toStdWString());
    EXPECT_EQ(block->GetStr(Id(L"Plain"), 0), L"") << "a plain string is no file input";

    // A missing file is shown as stored and the dialog starts in its folder all the same.
    block->SetValue(Id(L"Tex"), 0, MSTR(L"/no/such/folder/gone.exr"));
    EXPECT_EQ(map_->FirstFileName(), L"/no/such/folder/gone.exr");
    answer_.clear();
    map_->BrowseFileParameter();
    // The start folder is the stored path's parent even though the file and folder are missing.
    EXPECT_EQ(folder_, "/no/such/folder");
}

} // namespace
