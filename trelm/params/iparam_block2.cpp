// Parameter block storage, typed access, tables, controllers and their undo records.
#include <trelm/core/hold.h>
#include <trelm/core/remap_dir.h>
#include <trelm/core/sdk_errors.h>
#include <trelm/params/iparam_block2.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace TrelmSDK {

namespace {
// Types whose values are stored alike, so a block re-described from one to the other keeps them.
int StorageKind(int type) {
    // Maps each type to how its value is held, e.g. TYPE_WORLD to TYPE_FLOAT and TYPE_BOOL to
    // TYPE_INT, so Sync keeps a parameter's values when its type changes within one kind.
    switch (BaseType(type)) {
    case TYPE_WORLD:
        return TYPE_FLOAT;
    case TYPE_BOOL:
        return TYPE_INT;
    case TYPE_FILENAME:
        return TYPE_STRING;
    default:
        return BaseType(type);
    }
}

bool SameStorage(int a, int b) {
    // A table and a single value never share storage, even when their element kinds match.
    return IsTabType(a) == IsTabType(b) && StorageKind(a) == StorageKind(b);
}

bool HoldsReference(int type) {
    // Only texmap parameters keep their target in the element's value; every other type keeps its
    // controller in the element's controller field.
    return BaseType(type) == TYPE_TEXMAP;
}

// Ints and bools go to controllers as floats and colours as Point4 (r, g, b, a); types no
// controller carries give 0.0f.
ControlValue ToControlValue(const PB2Value& v, int type) {
    switch (BaseType(type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD:
        return v.Get<float>();
    case TYPE_INT:
    case TYPE_BOOL:
        return static_cast<float>(v.Get<int>());
    case TYPE_POINT2:
        return v.Get<Point2>();
    case TYPE_POINT3:
        return v.Get<Point3>();
    case TYPE_POINT4:
        return v.Get<Point4>();
    case TYPE_FRGBA: {
        const AColor& c = v.Get<AColor>();
        return Point4(c.r, c.g, c.b, c.a);
    }
    default:
        return 0.0f;
    }
}

// Ints are rounded with lround, so 2.5 gives 3 and -2.5 gives -3; a bool is true when the rounded
// value is non-zero, so 0.4 gives false. A variant of the wrong alternative gives ZeroValue(type).
PB2Value FromControlValue(const ControlValue& c, int type) {
    switch (BaseType(type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD:
        if (auto* f = std::get_if<float>(&c)) return PB2Value(*f);
        break;
    case TYPE_INT:
        if (auto* f = std::get_if<float>(&c)) return PB2Value(static_cast<int>(std::lround(*f)));
        break;
    case TYPE_BOOL:
        if (auto* f = std::get_if<float>(&c)) return PB2Value(std::lround(*f) != 0);
        break;
    case TYPE_POINT2:
        if (auto* p = std::get_if<Point2>(&c)) return PB2Value(*p);
        break;
    case TYPE_POINT3:
        if (auto* p = std::get_if<Point3>(&c)) return PB2Value(*p);
        break;
    case TYPE_POINT4:
        if (auto* p = std::get_if<Point4>(&c)) return PB2Value(*p);
        break;
    case TYPE_FRGBA:
        if (auto* p = std::get_if<Point4>(&c)) return PB2Value(AColor(p->x, p->y, p->z, p->w));
        break;
    default:
        break;
    }
    return ZeroValue(type);
}

// A stored value read as the caller's type.
template <class T>
std::optional<T> ConvertOut(const PB2Value& v);

// Each specialization yields nullopt when the stored value cannot be read as T, which ReadAs
// reports as an error.
template <>
std::optional<float> ConvertOut<float>(const PB2Value& v) {
    if (v.Holds<float>()) return v.Get<float>();
    if (v.Holds<int>()) return static_cast<float>(v.Get<int>());
    return std::nullopt;
}
template <>
std::optional<int> ConvertOut<int>(const PB2Value& v) {
    if (v.Holds<int>()) return v.Get<int>();
    // A float read as int is rounded, e.g. 1.6 gives 2.
    if (v.Holds<float>()) return static_cast<int>(std::lround(v.Get<float>()));
    return std::nullopt;
}
template <>
std::optional<bool> ConvertOut<bool>(const PB2Value& v) {
    // Goes through the int conversion, so a stored float 0.4 reads as false and 0.6 as true.
    if (auto i = ConvertOut<int>(v)) return *i != 0;
    return std::nullopt;
}
template <>
std::optional<Point2> ConvertOut<Point2>(const PB2Value& v) {
    if (v.Holds<Point2>()) return v.Get<Point2>();
    return std::nullopt;
}
template <>
std::optional<Point3> ConvertOut<Point3>(const PB2Value& v) {
    // CoerceValue returns an empty value when the stored one does not convert to the target type.
    PB2Value c = CoerceValue(v, TYPE_POINT3);
    if (c.IsEmpty()) return std::nullopt;
    return c.Get<Point3>();
}
template <>
std::optional<Point4> ConvertOut<Point4>(const PB2Value& v) {
    PB2Value c = CoerceValue(v, TYPE_POINT4);
    if (c.IsEmpty()) return std::nullopt;
    return c.Get<Point4>();
}
template <>
std::optional<AColor> ConvertOut<AColor>(const PB2Value& v) {
    PB2Value c = CoerceValue(v, TYPE_FRGBA);
    if (c.IsEmpty()) return std::nullopt;
    return c.Get<AColor>();
}
template <>
std::optional<Matrix3> ConvertOut<Matrix3>(const PB2Value& v) {
    if (v.Holds<Matrix3>()) return v.Get<Matrix3>();
    return std::nullopt;
}
template <>
std::optional<MSTR> ConvertOut<MSTR>(const PB2Value& v) {
    if (v.Holds<MSTR>()) return v.Get<MSTR>();
    return std::nullopt;
}
template <>
std::optional<ReferenceTarget*> ConvertOut<ReferenceTarget*>(const PB2Value& v) {
    if (v.Holds<ReferenceTarget*>()) return v.Get<ReferenceTarget*>();
    return std::nullopt;
}
template <>
std::optional<Texmap*> ConvertOut<Texmap*>(const PB2Value& v) {
    // A stored target that is not a Texmap still succeeds, reading as null.
    if (v.Holds<ReferenceTarget*>()) return dynamic_cast<Texmap*>(v.Get<ReferenceTarget*>());
    return std::nullopt;
}
template <>
std::optional<PB2Value> ConvertOut<PB2Value>(const PB2Value& v) {
    return v;
}
} // namespace

// Undo record of one element's stored value.
class ParamRestore : public RestoreObj {
public:
    // Addresses the element by ID and table index, so it depends on the block's layout; Redescribe
    // purges such records before the layout changes.
    ParamRestore(IParamBlock2* pb, ParamID id, int tab, PB2Value before, PB2Value after)
        : pb_(pb), id_(id), tab_(tab), before_(std::move(before)), after_(std::move(after)) {
        pb_->HoldLock();
    }
    ~ParamRestore() override { pb_->HoldUnlock(); }
    // StoreValueUnrecorded puts no record and ignores an element that is no longer in range.
    void Restore(bool) override { pb_->StoreValueUnrecorded(id_, tab_, before_); }
    void Redo() override { pb_->StoreValueUnrecorded(id_, tab_, after_); }
    MSTR Description() const override { return L"Parameter change"; }
    bool RefersTo(const void* object) const override { return object == pb_; }

private:
    IParamBlock2* pb_;
    ParamID id_;
    int tab_;
    PB2Value before_, after_;
};

// Undo record of a table's elements (count, values, controllers and maps) before and after.
class TableRestore : public RestoreObj {
public:
    using Elements = std::vector<IParamBlock2::Element>;
    // Locks the block and every target in both element lists; the destructor unlocks them in
    // reverse order.
    TableRestore(IParamBlock2* pb, ParamID id, int type, Elements before, Elements after)
        : pb_(pb), id_(id), type_(type), before_(std::move(before)), after_(std::move(after)) {
        pb_->HoldLock();
        for (auto* list : {&before_, &after_})
            for (auto& e : *list)
                if (auto* t = Target(e)) t->HoldLock();
    }
    ~TableRestore() override {
        for (auto* list : {&after_, &before_})
            for (auto& e : *list)
                if (auto* t = Target(e)) t->HoldUnlock();
        pb_->HoldUnlock();
    }
    void Restore(bool) override { Apply(before_); }
    void Redo() override { Apply(after_); }
    MSTR Description() const override { return L"Table change"; }
    bool RefersTo(const void* object) const override {
        if (object == pb_) return true;
        for (auto* list : {&before_, &after_})
            for (auto& e : *list)
                if (Target(e) == object) return true;
        return false;
    }

private:
    // The same rule as everywhere in the block: a texmap's target is its value, any other
    // element's target is its controller.
    ReferenceTarget* Target(const IParamBlock2::Element& e) const {
        if (HoldsReference(type_))
            return e.value.Holds<ReferenceTarget*>() ? e.value.Get<ReferenceTarget*>() : nullptr;
        return e.controller;
    }
    // ReplaceElements links and unlinks the targets that enter and leave the table; -1 reports a
    // change to the whole table.
    void Apply(const Elements& elements) {
        pb_->ReplaceElements(id_, elements);
        pb_->Changed(id_, -1);
    }
    IParamBlock2* pb_;
    ParamID id_;
    int type_;
    Elements before_, after_;
};

IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner) {
    // A missing descriptor is reported and yields no block.
    if (!desc) {
        ReportSDKError(L"CreateParameterBlock2: no descriptor given");
        return nullptr;
    }
    return new IParamBlock2(desc, owner);
}

IParamBlock2::IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner)
    : desc_(desc), owner_(owner) {
    // Builds the parameters from the descriptor right away, so the block is complete before its
    // first use.
    Sync();
}

IParamBlock2::~IParamBlock2() = default;

void IParamBlock2::GetClassName(MSTR& s, bool) const {
    s = L"ParamBlock2";
}

BlockID IParamBlock2::ID() const {
    return desc_->ID();
}

// Rebuilds only when the descriptor's revision differs from the one last seen. Parameters are
// matched by ID; one whose storage still matches keeps its elements and controllers, any other
// gets fresh defaults. It is const so that lookups from const methods can bring the layout up to
// date first.
void IParamBlock2::Sync() const {
    if (seenRevision_ == desc_->Revision()) return;
    auto* self = const_cast<IParamBlock2*>(this);
    std::vector<Param> next;
    next.reserve(desc_->Count());
    std::vector<bool> used(params_.size(), false);
    for (int i = 0; i < desc_->Count(); ++i) {
        const ParamDef& def = desc_->GetParamDefByIndex(i);
        auto old = std::find_if(params_.begin(), params_.end(),
                                [&](const Param& p) { return p.id == def.ID; });
        // E.g. a parameter moved from TYPE_FLOAT to TYPE_WORLD keeps its values; one moved to
        // TYPE_INT starts again from the default.
        if (old != params_.end() && SameStorage(old->type, def.type)) {
            used[old - params_.begin()] = true;
            Param kept = std::move(*old);
            kept.type = def.type;
            next.push_back(std::move(kept));
            continue;
        }
        // A table starts with tab_size copies of the default; a single value has one element.
        const int n = def.IsTab() ? def.tab_size : 1;
        next.push_back(Param{def.ID, def.type, std::vector<Element>(n, MakeDefault(def))});
    }
    std::vector<Param> dropped;
    for (size_t i = 0; i < params_.size(); ++i)
        if (!used[i]) dropped.push_back(std::move(params_[i]));
    // The new layout and revision are in place before any target is unlinked, so a Sync reached
    // again during unlinking returns at once.
    params_ = std::move(next);
    seenRevision_ = desc_->Revision();
    // Targets of parameters the descriptor no longer has lose their link here.
    for (Param& p : dropped)
        for (Element& e : p.elements) {
            ReferenceTarget* t = HoldsReference(p.type) && e.value.Holds<ReferenceTarget*>()
                                     ? e.value.Get<ReferenceTarget*>()
                                     : e.controller;
            if (t) self->UnlinkTarget(t);
        }
}

// The descriptor's default value with no controller; SetCount and Insert fill new table slots with
// it.
IParamBlock2::Element IParamBlock2::MakeDefault(const ParamDef& def) const {
    return Element{def.def, nullptr};
}

// Syncs first, so an ID is looked up in the layout of the current descriptor.
IParamBlock2::Param* IParamBlock2::FindParam(ParamID id) const {
    Sync();
    for (Param& p : params_)
        if (p.id == id) return &p;
    return nullptr;
}

// Returns the parameter only when the element index is in range; otherwise reports which of the
// two failed and returns null.
IParamBlock2::Param* IParamBlock2::Locate(ParamID id, int tabIndex, const char* what) const {
    Param* p = FindParam(id);
    if (p && tabIndex >= 0 && tabIndex < static_cast<int>(p->elements.size())) return p;
    // Only a failed lookup pays for its message.
    const MSTR where = L"IParamBlock2 '" + desc_->InternalName() + L"' " + FromUTF8(what) + L": ";
    if (!p) {
        ReportSDKError(where + L"no parameter with ID " + std::to_wstring(id));
        return nullptr;
    }
    ReportSDKError(where + L"parameter " + std::to_wstring(id) + L", index " +
                   std::to_wstring(tabIndex) + L": " + kTabRangeError);
    return nullptr;
}

int IParamBlock2::GetParameterType(ParamID id) const {
    // Answers from the descriptor rather than the stored parameters; -1 for an unknown ID.
    const ParamDef* d = desc_->GetParamDef(id);
    return d ? d->type : -1;
}

MSTR IParamBlock2::GetLocalName(ParamID id, int tabIndex) const {
    return desc_->GetLocalName(id, owner_, tabIndex);
}

// ---- writing ----------------------------------------------------------------------------------

bool IParamBlock2::Write(ParamID id, TimeValue t, PB2Value v, int tabIndex, bool callSetHandler) {
    // Coerces the value to the parameter's type, lets the descriptor's accessor adjust it when
    // asked, then stores it one of three ways: as a texmap reference, through the element's
    // controller, or as the plain value with an undo record.
    Param* p = Locate(id, tabIndex, "SetValue");
    if (!p) return false;
    const ParamDef& def = *desc_->GetParamDef(id);
    auto wrongType = [&] {
        ReportSDKError(L"IParamBlock2 '" + desc_->InternalName() + L"' SetValue: parameter " +
                       std::to_wstring(id) + L" ('" + def.int_name +
                       L"') cannot take a value of this type");
        return false;
    };
    PB2Value value = CoerceValue(v, def.type);
    if (value.IsEmpty()) return wrongType();
    if (callSetHandler && def.accessor) {
        def.accessor->Set(value, owner_, id, tabIndex, t);
        // The accessor may leave a value of another type, so it is coerced again.
        value = CoerceValue(value, def.type);
        if (value.IsEmpty()) return wrongType();
    }
    Element& e = p->elements[tabIndex];
    if (HoldsReference(def.type)) {
        ReferenceTarget* target = value.Get<ReferenceTarget*>();
        if (target && !dynamic_cast<Texmap*>(target)) return wrongType();
        // Setting the same map again is success with no notification.
        if (e.value.Get<ReferenceTarget*>() == target) return true;
        // The element receives the target through the reference slot that ElementRefIndex gives
        // for it.
        if (ReplaceReference(ElementRefIndex(id, tabIndex), target) != REF_SUCCEED) return false;
    } else if (e.controller) {
        // The controller tells this block, which passes the change on to the owner.
        if (!e.controller->SetValue(t, ToControlValue(value, def.type))) {
            // A controller that refuses values, such as ExprFloatControl, makes the write fail.
            ReportSDKError(L"IParamBlock2 '" + desc_->InternalName() + L"' SetValue: parameter " +
                           std::to_wstring(id) +
                           L" is driven by a controller that takes no values");
            return false;
        }
        // Returns without Changed, since the controller's own notification reaches the block.
        return true;
    } else {
        // An equal value is success with no record and no notification.
        if (e.value == value) return true;
        // The record is made before assigning, while e.value still holds the old value.
        if (theHold.Holding()) theHold.Put(new ParamRestore(this, id, tabIndex, e.value, value));
        e.value = std::move(value);
    }
    Changed(id, tabIndex);
    return true;
}

// Used by ParamRestore: no coercion, no record, and an ID or index out of range is ignored without
// a report.
void IParamBlock2::StoreValueUnrecorded(ParamID id, int tabIndex, const PB2Value& v) {
    Param* p = FindParam(id);
    if (!p || tabIndex < 0 || tabIndex >= static_cast<int>(p->elements.size())) return;
    p->elements[tabIndex].value = v;
    Changed(id, tabIndex);
}

void IParamBlock2::Changed(ParamID id, int tabIndex) {
    // Stored before notifying, so dependents can ask which element changed; -1 stands for a whole
    // table or the whole block.
    lastNotifyID_ = id;
    lastNotifyTab_ = tabIndex;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    // suppressUI_ is set during ResetAll, which refreshes once at its end.
    if (!suppressUI_) RefreshUI(id, tabIndex);
}

bool IParamBlock2::SetValue(ParamID id, TimeValue t, float v, int tabIndex) {
    // Every SetValue overload wraps its value and runs the accessor's set handler.
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, int v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, bool v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, const Point2& v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, const Point4& v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, const AColor& v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, const Matrix3& v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, const MSTR& v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex) {
    return Write(id, t, PB2Value(v), tabIndex, true);
}
bool IParamBlock2::SetValue(ParamID id, TimeValue t, const PB2Value& v, int tabIndex) {
    return Write(id, t, v, tabIndex, true);
}

// ---- reading ----------------------------------------------------------------------------------

bool IParamBlock2::Read(ParamID id, TimeValue t, PB2Value& v, Interval& valid, int tabIndex) {
    // A controlled element takes the controller's value, converted with FromControlValue; a plain
    // one returns its stored value and leaves the validity as passed. The accessor may then change
    // both value and validity.
    Param* p = Locate(id, tabIndex, "GetValue");
    if (!p) return false;
    const ParamDef& def = *desc_->GetParamDef(id);
    const Element& e = p->elements[tabIndex];
    if (e.controller) {
        // The controller gets a fresh interval, which is then intersected with the caller's, so
        // the caller's range never widens.
        Interval iv = FOREVER;
        v = FromControlValue(e.controller->GetValue(t, iv), def.type);
        valid &= iv;
    } else {
        v = e.value;
    }
    if (def.accessor) def.accessor->Get(v, owner_, id, tabIndex, t, valid);
    return true;
}

template <class T>
bool IParamBlock2::ReadAs(ParamID id, TimeValue t, T& out, Interval& valid, int tabIndex) {
    // out is assigned only on success, so a failed read leaves it as the caller set it.
    PB2Value v;
    if (!Read(id, t, v, valid, tabIndex)) return false;
    std::optional<T> converted = ConvertOut<T>(v);
    if (!converted) {
        ReportSDKError(L"IParamBlock2 '" + desc_->InternalName() + L"' GetValue: parameter " +
                       std::to_wstring(id) + L" cannot be read as the requested type");
        return false;
    }
    out = std::move(*converted);
    return true;
}

bool IParamBlock2::GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, int& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, bool& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, Point2& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, Point3& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, Point4& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, AColor& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, Matrix3& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, MSTR& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval& valid,
                            int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}
bool IParamBlock2::GetValue(ParamID id, TimeValue t, PB2Value& v, Interval& valid, int tabIndex) {
    return ReadAs(id, t, v, valid, tabIndex);
}

void IParamBlock2::GetValidity(TimeValue t, Interval& valid) {
    // Reads every element only for the validity it narrows; the values are discarded. A table
    // reads Count elements, any other parameter its one element.
    for (int i = 0; i < NumParams(); ++i) {
        const ParamID id = IndextoID(i);
        const int count = IsTabType(GetParameterType(id)) ? Count(id) : 1;
        for (int k = 0; k < count; ++k) {
            PB2Value value;
            GetValue(id, t, value, valid, k);
        }
    }
}

namespace {
// On any failure the fallback is returned; the failure was already reported by Locate or ReadAs.
template <class T>
T ReadOr(IParamBlock2& pb, ParamID id, TimeValue t, int tabIndex, T fallback) {
    Interval valid = FOREVER;
    T v = fallback;
    return pb.GetValue(id, t, v, valid, tabIndex) ? v : fallback;
}
} // namespace

float IParamBlock2::GetFloat(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr(*this, id, t, tabIndex, 0.0f);
}
int IParamBlock2::GetInt(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr(*this, id, t, tabIndex, 0);
}
Point2 IParamBlock2::GetPoint2(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr(*this, id, t, tabIndex, Point2(0, 0));
}
Point3 IParamBlock2::GetPoint3(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr(*this, id, t, tabIndex, Point3(0, 0, 0));
}
Point4 IParamBlock2::GetPoint4(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr(*this, id, t, tabIndex, Point4(0, 0, 0, 0));
}
AColor IParamBlock2::GetAColor(ParamID id, TimeValue t, int tabIndex) {
    // A failed read gives opaque black.
    return ReadOr(*this, id, t, tabIndex, AColor(0, 0, 0, 1));
}
Color IParamBlock2::GetColor(ParamID id, TimeValue t, int tabIndex) {
    // Reads as AColor and drops the alpha.
    AColor c = GetAColor(id, t, tabIndex);
    return Color(c.r, c.g, c.b);
}
Matrix3 IParamBlock2::GetMatrix3(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr(*this, id, t, tabIndex, Matrix3());
}
MSTR IParamBlock2::GetStr(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr(*this, id, t, tabIndex, MSTR());
}
Texmap* IParamBlock2::GetTexmap(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr<Texmap*>(*this, id, t, tabIndex, nullptr);
}
ReferenceTarget* IParamBlock2::GetReferenceTarget(ParamID id, TimeValue t, int tabIndex) {
    return ReadOr<ReferenceTarget*>(*this, id, t, tabIndex, nullptr);
}

// The raw stored value, bypassing controllers and accessors.
bool IParamBlock2::GetStoredValue(ParamID id, int tabIndex, PB2Value& v) const {
    const Param* p = Locate(id, tabIndex, "GetStoredValue");
    if (!p) return false;
    v = p->elements[tabIndex].value;
    return true;
}

bool IParamBlock2::StoreValue(ParamID id, int tabIndex, const PB2Value& v) {
    Param* p = Locate(id, tabIndex, "StoreValue");
    if (!p) return false;
    // Coerced to the parameter's type but not recorded for undo and not notified; maps are refused
    // because their value must pass through the reference slots.
    PB2Value value = CoerceValue(v, p->type);
    if (value.IsEmpty() || HoldsReference(p->type)) {
        ReportSDKError(L"IParamBlock2 '" + desc_->InternalName() + L"' StoreValue: parameter " +
                       std::to_wstring(id) +
                       L" cannot store this value (maps are stored through references)");
        return false;
    }
    p->elements[tabIndex].value = std::move(value);
    return true;
}

// ---- tables -----------------------------------------------------------------------------------

int IParamBlock2::Count(ParamID id) const {
    const Param* p = FindParam(id);
    // -1 for an unknown ID, without a report.
    return p ? static_cast<int>(p->elements.size()) : -1;
}

bool IParamBlock2::SetCount(ParamID id, int n) {
    Param* p = FindParam(id);
    // For an unknown ID Locate only reports the error; it also finds nothing, so this returns
    // false.
    if (!p) return Locate(id, 0, "SetCount") != nullptr;
    if (n < 0 || !IsTabType(p->type)) {
        ReportSDKError(L"IParamBlock2 '" + desc_->InternalName() + L"' SetCount: parameter " +
                       std::to_wstring(id) +
                       (n < 0 ? L": a count cannot be negative" : L" is not a table"));
        return false;
    }
    if (n == static_cast<int>(p->elements.size())) return true;
    std::vector<Element> after = p->elements;
    // Growing appends defaults at the end; shrinking drops the tail, whose targets ReplaceElements
    // unlinks.
    after.resize(n, MakeDefault(*desc_->GetParamDef(id)));
    // The record copies the old elements before ReplaceElements moves the new ones in.
    if (theHold.Holding()) theHold.Put(new TableRestore(this, id, p->type, p->elements, after));
    ReplaceElements(id, std::move(after));
    Changed(id, -1);
    return true;
}

bool IParamBlock2::Insert(ParamID id, int start, int num) {
    Param* p = FindParam(id);
    if (!p) return Locate(id, 0, "Insert") != nullptr;
    const int n = static_cast<int>(p->elements.size());
    // start may equal the count, which appends; e.g. 3 elements, start 3, num 2 gives 5.
    if (!IsTabType(p->type) || num < 0 || start < 0 || start > n) {
        ReportSDKError(L"IParamBlock2 '" + desc_->InternalName() + L"' Insert: parameter " +
                       std::to_wstring(id) + L": " + kTabRangeError);
        return false;
    }
    if (num == 0) return true;
    std::vector<Element> after = p->elements;
    after.insert(after.begin() + start, num, MakeDefault(*desc_->GetParamDef(id)));
    if (theHold.Holding()) theHold.Put(new TableRestore(this, id, p->type, p->elements, after));
    ReplaceElements(id, std::move(after));
    Changed(id, -1);
    return true;
}

bool IParamBlock2::Delete(ParamID id, int start, int num) {
    Param* p = FindParam(id);
    if (!p) return Locate(id, 0, "Delete") != nullptr;
    const int n = static_cast<int>(p->elements.size());
    // The range must lie within the table; e.g. 3 elements, start 1, num 2 removes elements 1 and
    // 2, but start 2, num 2 is refused.
    if (!IsTabType(p->type) || num < 0 || start < 0 || start + num > n) {
        ReportSDKError(L"IParamBlock2 '" + desc_->InternalName() + L"' Delete: parameter " +
                       std::to_wstring(id) + L": " + kTabRangeError);
        return false;
    }
    if (num == 0) return true;
    std::vector<Element> after = p->elements;
    after.erase(after.begin() + start, after.begin() + start + num);
    if (theHold.Holding()) theHold.Put(new TableRestore(this, id, p->type, p->elements, after));
    ReplaceElements(id, std::move(after));
    Changed(id, -1);
    return true;
}

void IParamBlock2::ReplaceElements(ParamID id, std::vector<Element> elements) {
    // Swaps the whole element list with no record and no notification; callers put the record and
    // call Changed.
    Param* p = FindParam(id);
    if (!p) return;
    auto target = [&](const Element& e) -> ReferenceTarget* {
        if (HoldsReference(p->type))
            return e.value.Holds<ReferenceTarget*>() ? e.value.Get<ReferenceTarget*>() : nullptr;
        return e.controller;
    };
    // Link the new targets before unlinking the old, so targets in both stay alive.
    for (const Element& e : elements)
        if (auto* t = target(e)) LinkTarget(t);
    std::vector<Element> old = std::move(p->elements);
    p->elements = std::move(elements);
    for (const Element& e : old)
        if (auto* t = target(e)) UnlinkTarget(t);
}

// ---- controllers ------------------------------------------------------------------------------

Control* IParamBlock2::GetController(ParamID id, int tabIndex) {
    Param* p = Locate(id, tabIndex, "GetController");
    // Null both for an element without a controller and for a failed lookup, which Locate reports.
    return p ? p->elements[tabIndex].controller : nullptr;
}

bool IParamBlock2::SetController(ParamID id, int tabIndex, Control* c, bool preserveFrame0Value) {
    Param* p = Locate(id, tabIndex, "SetController");
    if (!p) return false;
    const ParamDef& def = *desc_->GetParamDef(id);
    const MSTR where = L"IParamBlock2 '" + desc_->InternalName() + L"' SetController: parameter " +
                       std::to_wstring(id);
    // A zero superclass means the type takes no controller at all.
    const SClass_ID kind = ControllerSuperClassFor(def.type);
    if (!def.IsAnimatable() || kind == 0) {
        ReportSDKError(where + L" is not animatable");
        return false;
    }
    if (c && c->SuperClassID() != kind) {
        ReportSDKError(where + L": the controller's kind does not suit the parameter's type");
        return false;
    }
    Element& e = p->elements[tabIndex];
    if (e.controller == c) return true;
    // A keyable controller without keys first takes the stored value at time 0, so attaching it
    // leaves the value at frame 0 as it was.
    if (c && preserveFrame0Value && c->IsKeyable() && c->NumKeys() == 0)
        c->SetValue(0, ToControlValue(e.value, def.type));
    // A null c removes the controller through the same reference slot.
    if (ReplaceReference(ElementRefIndex(id, tabIndex), c) != REF_SUCCEED) return false;
    Changed(id, tabIndex);
    return true;
}

bool IParamBlock2::RemoveController(ParamID id, int tabIndex, TimeValue t) {
    // Bakes the controller's value at t into the stored value, recorded for undo, before dropping
    // the controller, so the parameter keeps reading the same at t.
    Param* p = Locate(id, tabIndex, "RemoveController");
    if (!p) return false;
    Element& e = p->elements[tabIndex];
    if (!e.controller) return true;
    const ParamDef& def = *desc_->GetParamDef(id);
    Interval iv = FOREVER;
    PB2Value current = FromControlValue(e.controller->GetValue(t, iv), def.type);
    if (!(current == e.value)) {
        if (theHold.Holding()) theHold.Put(new ParamRestore(this, id, tabIndex, e.value, current));
        e.value = current;
    }
    if (ReplaceReference(ElementRefIndex(id, tabIndex), nullptr) != REF_SUCCEED) return false;
    Changed(id, tabIndex);
    return true;
}

// ---- resetting and re-describing --------------------------------------------------------------

bool IParamBlock2::Reset(ParamID id, int tabIndex) {
    Param* p = FindParam(id);
    // A tabIndex of -1 resets every element of the parameter, any other in-range index that
    // element alone.
    if (!p) return Locate(id, 0, "Reset") != nullptr;
    const ParamDef& def = *desc_->GetParamDef(id);
    const int n = static_cast<int>(p->elements.size());
    // E.g. -2, or an index equal to the count, is reported through Locate and fails.
    if (tabIndex >= n || tabIndex < -1) return Locate(id, tabIndex, "Reset") != nullptr;
    bool ok = true;
    for (int k = tabIndex < 0 ? 0 : tabIndex; k < (tabIndex < 0 ? n : tabIndex + 1); ++k) {
        // Looked up afresh on each pass, since Write runs the set handlers in between.
        Control* c = FindParam(id)->elements[k].controller;
        if (c && !c->IsKeyable()) continue; // computed values have no default to go back to
        // Write comes before the && so that every element is tried even after one fails.
        ok = Write(id, 0, def.def, k, true) && ok;
    }
    return ok;
}

void IParamBlock2::ResetAll(bool updateUI, bool callSetHandlers) {
    // Texmaps are left as they are and Write's result is ignored; the UI is refreshed at most
    // once, at the end.
    suppressUI_ = true;
    for (int i = 0; i < desc_->Count(); ++i) {
        const ParamDef& def = desc_->GetParamDefByIndex(i);
        if (HoldsReference(def.type)) continue;
        Param* p = FindParam(def.ID);
        for (int k = 0; p && k < static_cast<int>(p->elements.size()); ++k) {
            Control* c = p->elements[k].controller;
            if (c && !c->IsKeyable()) continue;
            Write(def.ID, 0, def.def, k, callSetHandlers);
            // The parameter is found again after each Write, since Write runs set handlers in
            // between.
            p = FindParam(def.ID);
        }
    }
    suppressUI_ = false;
    if (updateUI) RefreshUI();
}

bool IParamBlock2::Redescribe(ParamBlockDesc2* desc) {
    if (!desc) {
        ReportSDKError(L"IParamBlock2 Redescribe: no descriptor given");
        return false;
    }
    // Undo records address elements by the old layout.
    theHold.Purge(this);
    // Setting the seen revision to ~0u makes the next Sync compare against a revision the block
    // has not recorded, so it rebuilds against the new descriptor.
    desc_ = desc;
    seenRevision_ = ~0u;
    Sync();
    // -1, -1 reports a change to the whole block.
    Changed(-1, -1);
    return true;
}

// ---- maps -------------------------------------------------------------------------------------

void IParamBlock2::AddMap(IParamMap2* map) {
    // Null and already attached maps are ignored.
    if (map && std::find(maps_.begin(), maps_.end(), map) == maps_.end()) maps_.push_back(map);
}

void IParamBlock2::RemoveMap(IParamMap2* map) {
    std::erase(maps_, map);
}

IParamMap2* IParamBlock2::GetMap(int i) const {
    return i >= 0 && i < NumMaps() ? maps_[i] : nullptr;
}

void IParamBlock2::RefreshUI(ParamID id, int tabIndex) {
    const auto maps = maps_; // a panel may detach itself while refreshing
    for (auto* m : maps) m->Invalidate(id, tabIndex);
}

// ---- references -------------------------------------------------------------------------------

int IParamBlock2::NumRefs() {
    // One reference slot per element, parameters in descriptor order; e.g. a single value A and a
    // 3-element table B give 4 slots, 0 for A and 1 to 3 for B.
    Sync();
    int n = 0;
    for (const Param& p : params_) n += static_cast<int>(p.elements.size());
    return n;
}

// In the example above, B's element 2 is slot 1 + 2 = 3; an index out of B's range gives -1.
int IParamBlock2::ElementRefIndex(ParamID id, int tabIndex) const {
    Sync();
    int base = 0;
    for (const Param& p : params_) {
        const int n = static_cast<int>(p.elements.size());
        if (p.id == id) return tabIndex >= 0 && tabIndex < n ? base + tabIndex : -1;
        base += n;
    }
    return -1;
}

// Walks the parameters, subtracting each one's element count until the slot falls inside one;
// negative or too large slots give null.
RefTargetHandle IParamBlock2::GetReference(int i) {
    Sync();
    for (Param& p : params_) {
        const int n = static_cast<int>(p.elements.size());
        if (i < n) {
            if (i < 0) return nullptr;
            const Element& e = p.elements[i];
            if (HoldsReference(p.type))
                return e.value.Holds<ReferenceTarget*>() ? e.value.Get<ReferenceTarget*>()
                                                         : nullptr;
            return e.controller;
        }
        i -= n;
    }
    return nullptr;
}

void IParamBlock2::SetReference(int i, RefTargetHandle target) {
    Sync();
    for (Param& p : params_) {
        const int n = static_cast<int>(p.elements.size());
        if (i < n) {
            if (i < 0) return;
            Element& e = p.elements[i];
            // A texmap slot stores any target, even null; another slot takes null or a Control and
            // ignores any other target.
            if (HoldsReference(p.type)) {
                e.value = PB2Value(target);
            } else if (!target) {
                e.controller = nullptr;
            } else if (auto* c = dynamic_cast<Control*>(target)) {
                e.controller = c;
            }
            return;
        }
        i -= n;
    }
}

RefResult IParamBlock2::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&,
                                         RefMessage message, bool) {
    // Deletion messages are ignored; for other messages the sending target's element becomes the
    // last notified one, and a change refreshes its UI.
    if (message == REFMSG_TARGET_DELETED) return REF_SUCCEED;
    for (const Param& p : params_) {
        for (size_t k = 0; k < p.elements.size(); ++k) {
            const Element& e = p.elements[k];
            ReferenceTarget* t = HoldsReference(p.type) && e.value.Holds<ReferenceTarget*>()
                                     ? e.value.Get<ReferenceTarget*>()
                                     : e.controller;
            if (t == hTarget) {
                lastNotifyID_ = p.id;
                lastNotifyTab_ = static_cast<int>(k);
                if (message == REFMSG_CHANGE && !suppressUI_) RefreshUI(p.id, lastNotifyTab_);
                return REF_SUCCEED;
            }
        }
    }
    return REF_SUCCEED;
}

void IParamBlock2::RefAdded(ReferenceMaker* rm) {
    // With no owner given, as for a clone, the first referencer that holds strong references
    // becomes the owner.
    if (!owner_ && rm && !rm->HoldsWeakReferences()) owner_ = rm;
}

ReferenceTarget* IParamBlock2::Clone(RemapDir& remap) {
    auto* pb = new IParamBlock2(desc_, nullptr);
    // The entry is added before the targets are cloned, so the mapping from this block to pb
    // already exists while they are.
    remap.AddEntry(this, pb);
    // Syncs first so the copied layout matches the current descriptor.
    Sync();
    pb->params_ = params_;
    pb->seenRevision_ = seenRevision_;
    pb->ownedDesc_ = ownedDesc_;
    // The copied elements would point at this block's targets without links; clearing them lets
    // ReplaceReference below link the clones properly.
    for (Param& p : pb->params_)
        for (Element& e : p.elements) {
            e.controller = nullptr;
            if (HoldsReference(p.type)) e.value = PB2Value(static_cast<ReferenceTarget*>(nullptr));
        }
    // The clone's wiring is part of making it, not a change to undo.
    theHold.Suspend();
    // This block and pb have the same layout here, so each slot index means the same element in
    // both.
    for (int i = 0; i < NumRefs(); ++i)
        if (ReferenceTarget* t = GetReference(i)) pb->ReplaceReference(i, remap.CloneRef(t));
    theHold.Resume();
    BaseClone(this, pb, remap);
    return pb;
}

} // namespace TrelmSDK
