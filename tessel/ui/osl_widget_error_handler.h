// OSLWidgetErrorHandler: turns the compiler's messages into items of the editor's message list
// ("Line N: ..."), remembering the first error line.
#pragma once

#include <OpenImageIO/errorhandler.h>

#include <string>

class QListWidget;

class OSLWidgetErrorHandler : public OIIO::ErrorHandler {
public:
    explicit OSLWidgetErrorHandler(QListWidget* list = nullptr) : list_(list) {}

    void operator()(int errcode, const std::string& msg) override;

    // The line of the first message that named one (1-based), 0 when none did.
    int FirstErrorLine() const { return firstErrorLine_; }
    void ResetFirstErrorLine() { firstErrorLine_ = 0; }

    // What a message shows as, and the line it names (0: none).
    struct Parsed {
        std::string text;
        int line = 0;
    };
    static Parsed Parse(const std::string& msg);

private:
    QListWidget* list_;
    int firstErrorLine_ = 0;
};
