// Linear keyframe controllers for floats and points.
#include <trelm/core/hold.h>
#include <trelm/core/remap_dir.h>
#include <trelm/core/save_load.h>
#include <trelm/params/keyframe_control.h>

#include <algorithm>

namespace TrelmSDK {

namespace {
// Per-value-type constants for the controller template: the class IDs and display name each
// instantiation reports, and the value Evaluate returns when the controller has no keys.
template <class T>
struct Traits;
template <>
struct Traits<float> {
    static constexpr Class_ID kClass = LININTERP_FLOAT_CLASS_ID;
    static constexpr SClass_ID kSuper = CTRL_FLOAT_CLASS_ID;
    static constexpr const MCHAR* kName = L"Linear Float";
    static float Zero() { return 0.0f; }
};
template <>
struct Traits<Point2> {
    static constexpr Class_ID kClass = LININTERP_POINT2_CLASS_ID;
    static constexpr SClass_ID kSuper = CTRL_POINT2_CLASS_ID;
    static constexpr const MCHAR* kName = L"Linear Point2";
    static Point2 Zero() { return Point2(0, 0); }
};
template <>
struct Traits<Point3> {
    static constexpr Class_ID kClass = LININTERP_POINT3_CLASS_ID;
    static constexpr SClass_ID kSuper = CTRL_POINT3_CLASS_ID;
    static constexpr const MCHAR* kName = L"Linear Point3";
    static Point3 Zero() { return Point3(0, 0, 0); }
};
template <>
struct Traits<Point4> {
    static constexpr Class_ID kClass = LININTERP_POINT4_CLASS_ID;
    static constexpr SClass_ID kSuper = CTRL_POINT4_CLASS_ID;
    static constexpr const MCHAR* kName = L"Linear Point4";
    static Point4 Zero() { return Point4(0, 0, 0, 0); }
};
} // namespace

// Undo record of a key change: the whole key list before and after.
template <class T>
class LinearKeyControl<T>::KeysRestore : public RestoreObj {
public:
    // Copies of the key list before and after the change. Undo and redo swap between these two
    // whole lists rather than replaying single edits. The constructor takes the controller's hold
    // lock, which the destructor releases, so each live record holds exactly one lock.
    KeysRestore(LinearKeyControl* c, Keys before, Keys after)
        : c_(c), before_(std::move(before)), after_(std::move(after)) {
        c_->HoldLock();
    }
    ~KeysRestore() override { c_->HoldUnlock(); }
    // Undo goes back to the list as it was before the change and redo goes forward to the list
    // after it. Both use Apply, so neither adds a new undo record.
    void Restore(bool) override { Apply(before_); }
    void Redo() override { Apply(after_); }
    int Size() override { return static_cast<int>((before_.size() + after_.size()) * sizeof(T)); }
    MSTR Description() const override { return L"Key change"; }
    bool RefersTo(const void* object) const override { return object == c_; }

private:
    // Assigns keys_ directly rather than calling ReplaceKeys. ReplaceKeys would put another record
    // on the hold while it is active, and an undo that records itself is not wanted. Dependents
    // are still notified so they re-evaluate.
    void Apply(const Keys& keys) {
        c_->keys_ = keys;
        c_->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
    LinearKeyControl* c_;
    Keys before_, after_;
};

template <class T>
Class_ID LinearKeyControl<T>::ClassID() const {
    return Traits<T>::kClass;
}

template <class T>
SClass_ID LinearKeyControl<T>::SuperClassID() const {
    return Traits<T>::kSuper;
}

template <class T>
void LinearKeyControl<T>::GetClassName(MSTR& s, bool) const {
    s = Traits<T>::kName;
}

template <class T>
T LinearKeyControl<T>::Evaluate(TimeValue t) const {
    // Keys are sorted by strictly increasing time, which SetKey and Load both keep. Outside the
    // key range the value holds at the first or last key, and an empty list gives the type's zero.
    if (keys_.empty()) return Traits<T>::Zero();
    if (t <= keys_.front().first) return keys_.front().second;
    if (t >= keys_.back().first) return keys_.back().second;
    // From here t lies strictly between the first and last key times. So upper_bound, which
    // returns the first key later than t, is never the first key and never the end, and lo is the
    // key at or before t.
    auto hi = std::upper_bound(keys_.begin(), keys_.end(), t,
                               [](TimeValue x, const auto& k) { return x < k.first; });
    auto lo = hi - 1;
    // Example: with keys (0, 10) and (100, 30) and t = 25, u is 0.25 and the result is 10 * 0.75 +
    // 30 * 0.25 = 15. At an interior key time, lo is that key and u is 0, so the key's value comes
    // back exactly. The denominator cannot be zero because key times are distinct.
    const float u = static_cast<float>(t - lo->first) / static_cast<float>(hi->first - lo->first);
    return lo->second * (1.0f - u) + hi->second * u;
}

template <class T>
ControlValue LinearKeyControl<T>::GetValue(TimeValue t, Interval& valid) {
    // With zero or one key the value never changes, so the caller's interval is left as it is.
    if (keys_.size() > 1) {
        // Constant before the first key and after the last; changing everywhere in between.
        if (t <= keys_.front().first)
            valid &= Interval(TIME_NegInfinity, keys_.front().first);
        else if (t >= keys_.back().first)
            valid &= Interval(keys_.back().first, TIME_PosInfinity);
        else
            valid &= Interval(t, t);
    }
    return Evaluate(t);
}

template <class T>
bool LinearKeyControl<T>::SetValue(TimeValue t, const ControlValue& v) {
    // The value's alternative must match this controller's type exactly; for anything else
    // SetValue returns false and leaves the keys untouched.
    const T* value = std::get_if<T>(&v);
    if (!value) return false;
    SetKey(t, *value);
    return true;
}

template <class T>
void LinearKeyControl<T>::SetKey(TimeValue t, const T& v) {
    // Edits are made on a copy so ReplaceKeys can record both the old and the new list for undo.
    Keys keys = keys_;
    // lower_bound gives the first key at or after t, which is the key to overwrite or the
    // insertion point that keeps the times sorted.
    auto it = std::lower_bound(keys.begin(), keys.end(), t,
                               [](const auto& k, TimeValue x) { return k.first < x; });
    if (it != keys.end() && it->first == t) {
        // Setting a key to the value it already has returns early, so no undo record is made and
        // dependents are not notified.
        if (it->second == v) return;
        it->second = v;
    } else {
        keys.insert(it, {t, v});
    }
    ReplaceKeys(std::move(keys));
}

template <class T>
bool LinearKeyControl<T>::DeleteKeyAtTime(TimeValue t) {
    Keys keys = keys_;
    // Only a key at exactly time t is removed; otherwise the call returns false and records
    // nothing.
    auto it = std::find_if(keys.begin(), keys.end(), [t](const auto& k) { return k.first == t; });
    if (it == keys.end()) return false;
    keys.erase(it);
    ReplaceKeys(std::move(keys));
    return true;
}

template <class T>
void LinearKeyControl<T>::DeleteAllKeys() {
    // An empty list is left alone, so no empty undo record is made and dependents are not
    // notified.
    if (!keys_.empty()) ReplaceKeys({});
}

template <class T>
void LinearKeyControl<T>::ReplaceKeys(Keys keys) {
    // The undo record is made only while the hold is recording, and it must be made before keys_
    // is overwritten, because it copies the old list from keys_.
    if (theHold.Holding()) theHold.Put(new KeysRestore(this, keys_, keys));
    keys_ = std::move(keys);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

template <class T>
ReferenceTarget* LinearKeyControl<T>::Clone(RemapDir& remap) {
    auto* c = new LinearKeyControl<T>();
    // The clone takes a copy of the keys directly, so making it adds no undo record and sends no
    // notification.
    c->keys_ = keys_;
    BaseClone(this, c, remap);
    return c;
}

namespace {
constexpr uint16_t kKeysChunk = 0x0001;

void WriteKeyValue(ISave* isave, float v) {
    isave->WriteFloat(v);
}
void WriteKeyValue(ISave* isave, const Point2& v) {
    isave->WriteFloats(&v.x, 2);
}
void WriteKeyValue(ISave* isave, const Point3& v) {
    const float f[3] = {v.x, v.y, v.z};
    isave->WriteFloats(f, 3);
}
void WriteKeyValue(ISave* isave, const Point4& v) {
    const float f[4] = {v.x, v.y, v.z, v.w};
    isave->WriteFloats(f, 4);
}
IOResult ReadKeyValue(ILoad* iload, float& v) {
    return iload->ReadFloat(v);
}
IOResult ReadKeyValue(ILoad* iload, Point2& v) {
    float f[2];
    if (iload->ReadFloats(f, 2) != IO_OK) return IO_ERROR;
    v = Point2(f[0], f[1]);
    return IO_OK;
}
IOResult ReadKeyValue(ILoad* iload, Point3& v) {
    float f[3];
    if (iload->ReadFloats(f, 3) != IO_OK) return IO_ERROR;
    v = Point3(f[0], f[1], f[2]);
    return IO_OK;
}
IOResult ReadKeyValue(ILoad* iload, Point4& v) {
    float f[4];
    if (iload->ReadFloats(f, 4) != IO_OK) return IO_ERROR;
    v = Point4(f[0], f[1], f[2], f[3]);
    return IO_OK;
}
} // namespace

template <class T>
IOResult LinearKeyControl<T>::Save(ISave* isave) {
    // Chunk layout: an unsigned 32-bit key count, then for each key a signed 32-bit time followed
    // by the value's floats (one for float, two, three or four for the points).
    isave->BeginChunk(kKeysChunk);
    isave->WriteU32(uint32_t(keys_.size()));
    for (const auto& [t, v] : keys_) {
        isave->WriteI32(t);
        WriteKeyValue(isave, v);
    }
    isave->EndChunk();
    return IO_OK;
}

template <class T>
IOResult LinearKeyControl<T>::Load(ILoad* iload) {
    IOResult res;
    // Chunks other than the key chunk are opened and closed without being read. If the key chunk
    // appears more than once, the last one wins.
    while ((res = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kKeysChunk) {
            uint32_t n = 0;
            if (iload->ReadCount(n, 4 + sizeof(T)) != IO_OK) return IO_ERROR;
            // Keys are read into a local list, so a read error or bad ordering returns before
            // keys_ changes and the old keys stay in place.
            Keys keys(n);
            for (auto& [t, v] : keys) {
                int32_t time = 0;
                if (iload->ReadI32(time) != IO_OK || ReadKeyValue(iload, v) != IO_OK)
                    return IO_ERROR;
                t = time;
            }
            // Times must be strictly increasing, and equal times are rejected as well. Evaluate's
            // binary search and its division by the gap between key times both rely on this.
            for (size_t i = 1; i < keys.size(); ++i)
                if (keys[i].first <= keys[i - 1].first)
                    return iload->Fail("controller keys are not in time order");
            keys_ = std::move(keys);
        }
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    // Running out of chunks is the normal end; any other status from OpenChunk is a load error.
    return res == IO_END ? IO_OK : IO_ERROR;
}

// The template is built only for these four value types, which are the types Traits is specialized
// for.
template class LinearKeyControl<float>;
template class LinearKeyControl<Point2>;
template class LinearKeyControl<Point3>;
template class LinearKeyControl<Point4>;

} // namespace TrelmSDK
