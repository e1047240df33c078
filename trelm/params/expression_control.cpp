// The float expression controller.
#include "expr_program.h"

#include <trelm/core/hold.h>
#include <trelm/core/remap_dir.h>
#include <trelm/core/save_load.h>
#include <trelm/core/sdk_errors.h>
#include <trelm/params/expression_control.h>

namespace TrelmSDK {

// Undo record of an expression change.
class ExprFloatControl::ExprRestore : public RestoreObj {
public:
    using Program = std::shared_ptr<const detail::ExprProgram>;
    // Keeps the text and the compiled program for both sides, so Restore and Redo go back through
    // Install without compiling again and cannot fail; both programs are shared pointers to const,
    // so the record and the control can hold the same one.
    ExprRestore(ExprFloatControl* c, MSTR beforeText, Program before, MSTR afterText, Program after)
        : c_(c), beforeText_(std::move(beforeText)), afterText_(std::move(afterText)),
          before_(std::move(before)), after_(std::move(after)) {
        // Paired with the HoldUnlock in the destructor, so each record locks the control exactly
        // once for as long as it lives.
        c_->HoldLock();
    }
    ~ExprRestore() override { c_->HoldUnlock(); }
    // Install notifies dependents as a fresh change would, but puts no new record, so undoing does
    // not itself become an undoable change.
    void Restore(bool) override { c_->Install(beforeText_, before_); }
    void Redo() override { c_->Install(afterText_, after_); }
    MSTR Description() const override { return L"Expression change"; }
    bool RefersTo(const void* object) const override { return object == c_; }

private:
    ExprFloatControl* c_;
    MSTR beforeText_, afterText_;
    Program before_, after_;
};

// Starts from the compiled text "0", so program_ is set from construction on; Evaluate, GetValue
// and IsAnimated dereference it without a check.
ExprFloatControl::ExprFloatControl() {
    MSTR error;
    text_ = L"0";
    program_ = detail::ExprProgram::Compile(text_, error);
}

ExprFloatControl::~ExprFloatControl() = default;

void ExprFloatControl::GetClassName(MSTR& s, bool) const {
    s = L"Float Expression";
}

BaseInterface* ExprFloatControl::GetInterface(Interface_ID id) {
    if (id == IID_EXPR_CONTROL) return static_cast<IExprCtrl*>(this);
    return Control::GetInterface(id);
}

float ExprFloatControl::Evaluate(TimeValue t) const {
    // The program receives the same instant three ways: frames, seconds and raw ticks.
    detail::ExprTime time{TicksToFrames(t), TicksToSec(t), static_cast<double>(t)};
    return static_cast<float>(program_->Run(time));
}

ControlValue ExprFloatControl::GetValue(TimeValue t, Interval& valid) {
    // Narrows the validity to the single tick t only when the program reads time; a constant
    // expression such as "0" leaves the caller's interval as it was.
    if (program_->UsesTime()) valid &= Interval(t, t);
    return Evaluate(t);
}

// The value comes only from the expression, so this always refuses; IParamBlock2::Write reports
// such a refusal.
bool ExprFloatControl::SetValue(TimeValue, const ControlValue&) {
    return false;
}

bool ExprFloatControl::IsAnimated() {
    return program_->UsesTime();
}

bool ExprFloatControl::SetExpression(const MSTR& expr) {
    MSTR error;
    // On a failed compile text_ and program_ stay as they were and only lastError_ changes.
    auto program = detail::ExprProgram::Compile(expr, error);
    if (!program) {
        lastError_ = error;
        if (reportErrors_) ReportSDKError(L"Expression \"" + expr + L"\": " + error);
        return false;
    }
    lastError_.clear();
    // The record is put before Install, while text_ and program_ still hold the old expression it
    // must restore.
    if (theHold.Holding()) theHold.Put(new ExprRestore(this, text_, program_, expr, program));
    Install(expr, std::move(program));
    return true;
}

void ExprFloatControl::Install(const MSTR& text,
                               std::shared_ptr<const detail::ExprProgram> program) {
    text_ = text;
    program_ = std::move(program);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

ReferenceTarget* ExprFloatControl::Clone(RemapDir& remap) {
    auto* c = new ExprFloatControl();
    c->text_ = text_;
    // The compiled program is shared, not recompiled; it is const, so neither control can change
    // it under the other.
    c->program_ = program_;
    c->reportErrors_ = reportErrors_;
    BaseClone(this, c, remap);
    return c;
}

namespace {
constexpr uint16_t kExpressionChunk = 0x0001;
} // namespace

IOResult ExprFloatControl::Save(ISave* isave) {
    isave->BeginChunk(kExpressionChunk);
    isave->WriteWString(text_);
    isave->EndChunk();
    return IO_OK;
}

IOResult ExprFloatControl::Load(ILoad* iload) {
    IOResult res;
    // Chunks other than kExpressionChunk are skipped by closing them unread.
    while ((res = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kExpressionChunk) {
            MSTR text;
            if (iload->ReadWString(text) != IO_OK) return IO_ERROR;
            // Turns off ReportSDKError while loading and restores the setting afterwards; a bad
            // expression fails the load through iload->Fail instead.
            const bool report = reportErrors_;
            reportErrors_ = false;
            const bool ok = SetExpression(text);
            reportErrors_ = report;
            if (!ok) return iload->Fail("expression '" + ToUTF8(text) + "': " + ToUTF8(lastError_));
        }
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    // OpenChunk ends the loop with IO_END when the chunks run out, which is the normal end; any
    // other result is an error.
    return res == IO_END ? IO_OK : IO_ERROR;
}

} // namespace TrelmSDK
