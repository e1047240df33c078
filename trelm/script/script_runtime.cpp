// The embedded Python interpreter and the `trelm` module.
#include <trelm/script/script_runtime.h>

#include <trelm/core/action_manager.h>
#include <trelm/core/asset_enum.h>
#include <trelm/core/class_directory.h>
#include <trelm/core/multi_output.h>
#include <trelm/core/texmap.h>
#include <trelm/core/weak_reference.h>
#include <trelm/params/iparam_block2.h>
#include <trelm/render/render_image.h>
#include <trelm/render/renderer.h>
#include <trelm/scene/active_scene.h>
#include <trelm/scene/material.h>
#include <trelm/scene/node.h>
#include <trelm/scene/scene.h>
#include <trelm/scene/scene_file.h>

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <mutex>

namespace py = pybind11;

namespace TrelmSDK {

namespace {

std::mutex gFunctionsMutex; // guards gFunctions: plug-ins register while scripts may run
// Functions are keyed by structure name, then by function name. std::map keeps the names sorted,
// which is the order __dir__ reports them in.
std::map<std::string, std::map<std::string, ScriptFunction>> gFunctions;
// StartInterpreter creates this at most once. The interpreter lives as long as this pointer holds
// it.
std::unique_ptr<py::scoped_interpreter> gInterpreter;
// This scene is owned here. ReleaseScriptScene clears the active scene when it points at this one,
// before destroying it.
std::unique_ptr<Scene> gScriptScene; // a scene a script made with trelm.new_scene()

// A map as scripts hold it: a weak reference, so that a script never reaches a deleted map.
class ScriptMap {
public:
    explicit ScriptMap(Texmap* map) : ref_(map) {}
    // Get throws once the weak reference is cleared. pybind11 turns std::runtime_error into a
    // Python RuntimeError, so each Map method that calls Get raises instead of touching freed
    // memory.
    Texmap* Get() const {
        auto* map = dynamic_cast<Texmap*>(ref_.GetRef());
        if (!map) throw std::runtime_error("the map no longer exists");
        return map;
    }
    // Peek returns null instead of throwing, for callers such as __repr__ and FromPython that must
    // handle a deleted map quietly.
    Texmap* Peek() const { return dynamic_cast<Texmap*>(ref_.GetRef()); }

private:
    SingleWeakRefMaker ref_;
};

// The map's output channels, with the host's check of a channel index.
IMultipleOutputChannelsWithChannelValues& Channels(Texmap& map, int k) {
    auto* channels = dynamic_cast<IMultipleOutputChannelsWithChannelValues*>(&map);
    // Either the map lacks the interface or k is outside 0 to count - 1. For example, with three
    // channels, k = 3 fails.
    if (!channels || k < 0 || k >= channels->GetNumOutputChannels())
        throw std::runtime_error("Invalid IMultiOutput channel index");
    return *channels;
}

Scene& ActiveScene() {
    Scene* scene = GetActiveScene();
    if (!scene) throw std::runtime_error("no scene is open");
    return *scene;
}

// The parameter called `name` among the map's blocks.
std::pair<IParamBlock2*, const ParamDef*> FindParam(Texmap& map, const std::string& name) {
    // Blocks are searched in order, and null blocks are skipped. The first parameter whose
    // internal name matches wins, so a name repeated in a later block is never reached.
    const MSTR wide = FromUTF8(name);
    for (int b = 0; b < map.NumParamBlocks(); ++b) {
        IParamBlock2* block = map.GetParamBlock(b);
        if (!block) continue;
        for (int i = 0; i < block->NumParams(); ++i) {
            const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
            if (def.int_name == wide) return {block, &def};
        }
    }
    throw py::key_error("the map " + ToUTF8(map.GetName()) + " has no parameter " + name);
}

py::object GetParam(Texmap& map, const std::string& name) {
    auto [block, def] = FindParam(map, name);
    const ParamID id = def->ID;
    switch (BaseType(def->type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD:
        return py::float_(block->GetFloat(id));
    case TYPE_INT:
        return py::int_(block->GetInt(id));
    case TYPE_BOOL:
        // Booleans are stored as integers, and any nonzero value reads as True.
        return py::bool_(block->GetInt(id) != 0);
    case TYPE_STRING:
    case TYPE_FILENAME:
        return py::str(ToUTF8(block->GetStr(id)));
    case TYPE_POINT3: {
        const Point3 p = block->GetPoint3(id);
        return py::make_tuple(p.x, p.y, p.z);
    }
    case TYPE_FRGBA: {
        const AColor c = block->GetAColor(id);
        return py::make_tuple(c.r, c.g, c.b, c.a);
    }
    case TYPE_TEXMAP: {
        Texmap* sub = block->GetTexmap(id);
        // An empty sub-map slot reads as None. A filled slot is wrapped in a fresh weak reference.
        return sub ? py::cast(ScriptMap(sub)) : py::none();
    }
    default:
        throw py::type_error("the parameter " + name + " cannot be read by scripts");
    }
}

void SetParam(Texmap& map, const std::string& name, const py::object& value) {
    auto [block, def] = FindParam(map, name);
    const ParamID id = def->ID;
    const ParamType2 type = BaseType(def->type);
    // A Point3 or colour given as a plain number fails here with a clear message instead of a
    // generic cast error.
    if ((type == TYPE_POINT3 || type == TYPE_FRGBA) && !py::isinstance<py::sequence>(value))
        throw py::type_error(name + " takes a sequence of numbers");
    bool ok = false;
    // Cast failures inside the switch become a TypeError naming the parameter. The value_error for
    // a wrong length is not a cast_error, so it passes through unchanged.
    try {
        switch (BaseType(def->type)) {
        case TYPE_FLOAT:
        case TYPE_WORLD:
            // Values are set at time 0. A false result from SetValue reaches the check after the
            // switch.
            ok = block->SetValue(id, 0, value.cast<float>());
            break;
        case TYPE_INT:
            ok = block->SetValue(id, 0, value.cast<int>());
            break;
        case TYPE_BOOL:
            ok = block->SetValue(id, 0, value.cast<bool>() ? 1 : 0);
            break;
        case TYPE_STRING:
        case TYPE_FILENAME:
            ok = block->SetValue(id, 0, FromUTF8(value.cast<std::string>()));
            break;
        case TYPE_POINT3: {
            auto v = value.cast<std::vector<float>>();
            if (v.size() != 3) throw py::value_error(name + " takes three numbers");
            ok = block->SetValue(id, 0, Point3(v[0], v[1], v[2]));
            break;
        }
        case TYPE_FRGBA: {
            auto v = value.cast<std::vector<float>>();
            if (v.size() != 3 && v.size() != 4)
                throw py::value_error(name + " takes three or four numbers");
            // Three numbers get an alpha of 1. For example, (1, 0, 0) sets AColor(1, 0, 0, 1).
            ok = block->SetValue(id, 0, AColor(v[0], v[1], v[2], v.size() == 4 ? v[3] : 1.0f));
            break;
        }
        case TYPE_TEXMAP:
            ok = block->SetValue(id, 0,
                                 value.is_none() ? static_cast<ReferenceTarget*>(nullptr)
                                                 : value.cast<const ScriptMap&>().Get());
            break;
        default:
            throw py::type_error("the parameter " + name + " cannot be set by scripts");
        }
    } catch (const py::cast_error&) {
        throw py::type_error("a value of the wrong type for " + name);
    }
    if (!ok) throw py::value_error("the map refused the value of " + name);
}

py::object ToPython(const ScriptValue& v) {
    switch (v.kind) {
    case ScriptValue::Kind::Undefined:
        return py::none();
    case ScriptValue::Kind::Ok:
        // A plain success carries no value and reaches Python as True.
        return py::bool_(true);
    case ScriptValue::Kind::Bool:
        return py::bool_(v.b);
    case ScriptValue::Kind::Int:
        return py::int_(v.i);
    case ScriptValue::Kind::Float:
        return py::float_(v.f);
    case ScriptValue::Kind::String:
        return py::str(v.s);
    case ScriptValue::Kind::Object: {
        auto* map = dynamic_cast<Texmap*>(v.object);
        // An object that is not a Texmap reaches Python as None.
        return map ? py::cast(ScriptMap(map)) : py::none();
    }
    }
    return py::none();
}

ScriptValue FromPython(const py::handle& h) {
    ScriptValue v;
    // None, and any type not tested below, such as a list, yields a default-constructed
    // ScriptValue.
    if (h.is_none()) return v;
    // Python's bool is a subclass of int, so it must be tested before int; otherwise True would
    // arrive as Int 1.
    if (py::isinstance<py::bool_>(h)) {
        v.kind = ScriptValue::Kind::Bool;
        v.b = h.cast<bool>();
    } else if (py::isinstance<py::int_>(h)) {
        v.kind = ScriptValue::Kind::Int;
        v.i = h.cast<long long>();
    } else if (py::isinstance<py::float_>(h)) {
        v.kind = ScriptValue::Kind::Float;
        v.f = h.cast<double>();
    } else if (py::isinstance<py::str>(h)) {
        v.kind = ScriptValue::Kind::String;
        v.s = h.cast<std::string>();
    } else if (py::isinstance<ScriptMap>(h)) {
        v.kind = ScriptValue::Kind::Object;
        // Peek is used here, so a deleted map arrives as an Object holding null instead of
        // raising.
        v.object = h.cast<const ScriptMap&>().Peek();
    }
    return v;
}

py::object CallFunction(const std::string& structure, const std::string& name, py::args args) {
    // The function is copied under the lock and called after the lock is released, so it may
    // register or unregister functions itself. A structure or name removed since the attribute
    // lookup gives an AttributeError.
    ScriptFunction function;
    {
        std::lock_guard lock(gFunctionsMutex);
        auto s = gFunctions.find(structure);
        if (s == gFunctions.end() || !s->second.count(name))
            throw py::attribute_error(structure + "." + name + " no longer exists");
        function = s->second.at(name);
    }
    std::vector<ScriptValue> values;
    for (const py::handle& a : args) values.push_back(FromPython(a));
    const ScriptResult r = function(values);
    if (r.argCountError) {
        const ArgCountError& e = *r.argCountError;
        // The module is imported again to reach the ArgCountError type registered at module
        // creation. For example, the message reads "f: wrong number of arguments: got 1, expected
        // 2".
        py::object error = py::module_::import("trelm").attr("ArgCountError");
        PyErr_SetObject(error.ptr(), py::str(e.function + ": wrong number of arguments: got " +
                                             std::to_string(e.given) + ", expected " +
                                             std::to_string(e.expected))
                                         .ptr());
        // error_already_set tells pybind11 that a Python error is already set, so that exception,
        // not a new one, propagates to the script.
        throw py::error_already_set();
    }
    return ToPython(r.value);
}

// trelm.<structure>: an object whose attributes are the structure's functions at lookup time.
struct Structure {
    // Only the name is held, and the functions are looked up in gFunctions at each attribute
    // access.
    std::string name;
};

bool Render(const std::string& path, int width, int height, int threads) {
    Scene& scene = ActiveScene();
    // The size changes only when both values are positive. For example, render(path, 640, 0) keeps
    // the scene's current size.
    if (width > 0 && height > 0) {
        scene.settings.width = width;
        scene.settings.height = height;
    }
    Renderer renderer(threads);
    RenderImage image;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release; // render threads never enter Python
        // The progress callback always returns true, so the render is never cancelled from here.
        ok = renderer.Render(
                 scene, image, [](int, int) { return true; }, error) &&
             image.Write(path, error);
    }
    // The error text is read only after the GIL is taken back. The throw reaches Python as a
    // RuntimeError.
    if (!ok) throw std::runtime_error(error);
    return true;
}

} // namespace

PYBIND11_EMBEDDED_MODULE(trelm, m) {
    m.doc() = "The Trelm host: the active scene, its maps and rendering.";
    // ArgCountError is registered as a subclass of TypeError. The static keeps the exception
    // object alive for the interpreter's lifetime, and CallFunction looks the type up by name.
    static py::exception<std::runtime_error> argCount(m, "ArgCountError", PyExc_TypeError);
    (void)argCount;

    // Each method that works on the map calls Get, so a map deleted from the scene raises on use.
    // Only __repr__ uses Peek.
    py::class_<ScriptMap>(m, "Map")
        .def_property_readonly("name",
                               [](const ScriptMap& s) { return ToUTF8(s.Get()->GetName()); })
        .def_property_readonly("class_name",
                               [](const ScriptMap& s) {
                                   MSTR name;
                                   s.Get()->GetClassName(name, false);
                                   return ToUTF8(name);
                               })
        .def("params",
             [](const ScriptMap& s) {
                 std::vector<std::string> names;
                 Texmap* map = s.Get();
                 // Parameters are listed in block order. A name repeated in two blocks appears
                 // twice, but get and set only reach the first.
                 for (int b = 0; b < map->NumParamBlocks(); ++b)
                     if (IParamBlock2* block = map->GetParamBlock(b))
                         for (int i = 0; i < block->NumParams(); ++i)
                             names.push_back(
                                 ToUTF8(block->GetDesc()->GetParamDefByIndex(i).int_name));
                 return names;
             })
        .def("get", [](const ScriptMap& s, const std::string& n) { return GetParam(*s.Get(), n); })
        .def("set", [](const ScriptMap& s, const std::string& n,
                       const py::object& v) { SetParam(*s.Get(), n, v); })
        .def("__getitem__",
             [](const ScriptMap& s, const std::string& n) { return GetParam(*s.Get(), n); })
        .def("__setitem__", [](const ScriptMap& s, const std::string& n,
                               const py::object& v) { SetParam(*s.Get(), n, v); })
        .def("output_channels",
             [](const ScriptMap& s) {
                 auto* c = dynamic_cast<IMultipleOutputChannels*>(s.Get());
                 // A map without output channels reports 0 instead of raising.
                 return c ? c->GetNumOutputChannels() : 0;
             })
        .def("output_channel_name",
             [](const ScriptMap& s, int k) {
                 return ToUTF8(Channels(*s.Get(), k).GetOutputChannelName(k));
             })
        .def("output_channel_localized_name",
             [](const ScriptMap& s, int k) {
                 return ToUTF8(Channels(*s.Get(), k).GetOutputChannelLocalizedName(k));
             })
        .def("output_channel_value",
             [](const ScriptMap& s, int k) -> py::object {
                 // The value is read at time 0. Anything that is not a Texmap comes back as None.
                 auto* map =
                     dynamic_cast<Texmap*>(Channels(*s.Get(), k).GetOutputChannelValue(k, 0));
                 return map ? py::cast(ScriptMap(map)) : py::none();
             })
        .def("__repr__", [](const ScriptMap& s) {
            Texmap* map = s.Peek();
            return map ? "<trelm.Map " + ToUTF8(map->GetName()) + ">"
                       : std::string("<trelm.Map deleted>");
        });

    // The nodelete holder means Python never destroys a Scene it was handed. Each Scene object
    // only refers to a scene owned elsewhere.
    py::class_<Scene, std::unique_ptr<Scene, py::nodelete>>(m, "Scene")
        .def("map",
             [](Scene& s, const std::string& name) -> py::object {
                 Texmap* map = s.FindMap(name);
                 return map ? py::cast(ScriptMap(map)) : py::none();
             })
        .def("maps",
             [](Scene& s) {
                 std::vector<ScriptMap> out;
                 for (const auto& map : s.Maps()) out.emplace_back(map.get());
                 return out;
             })
        .def("nodes",
             [](Scene& s) {
                 std::vector<std::string> out;
                 for (const auto& node : s.Nodes()) out.push_back(ToUTF8(node->GetName()));
                 return out;
             })
        .def("create_map",
             [](Scene& s, const std::string& className, const std::string& name) {
                 const MSTR wide = FromUTF8(className);
                 // The internal name is tried first. Failing that, the display name is matched
                 // among map classes, and when several match, the last one wins. The super-class
                 // check then refuses a non-map class found by internal name.
                 ClassDesc* cd = GetClassDirectory().FindClassByInternalName(wide);
                 if (!cd)
                     for (ClassDesc* c : GetClassDirectory().ClassesOfSuperClass(TEXMAP_CLASS_ID))
                         if (MSTR(c->ClassName()) == wide) cd = c;
                 if (!cd || cd->SuperClassID() != TEXMAP_CLASS_ID)
                     throw py::value_error("no map class named " + className);
                 auto* map = dynamic_cast<Texmap*>(cd->Create(false));
                 if (!map) throw std::runtime_error("the class " + className + " made no map");
                 map->SetName(FromUTF8(name));
                 // The scene's shared pointer frees the map through DeleteMe instead of delete.
                 s.AddMap(std::shared_ptr<Texmap>(map, [](Texmap* t) { t->DeleteMe(); }));
                 return ScriptMap(map);
             })
        .def("set_diffuse_map", [](Scene& s, const std::string& nodeName, const ScriptMap& map) {
            INode* node = s.FindNode(FromUTF8(nodeName));
            if (!node) throw py::value_error("no node named " + nodeName);
            Material* mtl = node->GetMtl();
            // A node without a material gets a new one named "<node> material" before the diffuse
            // slot is set.
            if (!mtl) {
                mtl = s.CreateMaterial(nodeName + " material");
                node->SetMtl(mtl);
            }
            mtl->SetSubTexmap(Material::DIFFUSE_SLOT, map.Get());
            // NodeChanged runs after the slot is set, so the change it reports includes the new
            // map.
            s.NodeChanged(node);
        })
        .def(
            "assets",
            [](Scene& s, bool missingOnly) {
                struct Collect : AssetEnumCallback {
                    std::vector<std::string> files;
                    void RecordAsset(const AssetUser& a) override {
                        files.push_back(ToUTF8(a.GetFileName()));
                    }
                } collect;
                s.EnumAuxFiles(collect, missingOnly ? FILE_ENUM_MISSING_ONLY : 0);
                return collect.files;
            },
            py::arg("missing_only") = false)
        .def("repath_assets", [](Scene& s, const std::string& from, const std::string& to) {
            // An empty search text would match at position 0 of every name and put `to` in front
            // of each file, so it is refused.
            if (from.empty()) throw py::value_error("repath_assets: the text to replace is empty");
            // Every file whose name contains `from` gets `to` in its place (the first time).
            struct Repath : AssetEnumCallback {
                MSTR from, to;
                int changed = 0;
                void RecordAsset(const AssetUser&) override {}
                void DeclareAsset(IAssetAccessor& accessor) override {
                    MSTR file = accessor.GetAsset().GetFileName();
                    const size_t at = file.find(from);
                    if (at == MSTR::npos) return;
                    file.replace(at, from.size(), to);
                    // Only replacements the accessor accepts are counted.
                    if (accessor.SetAsset(AssetUser(file))) ++changed;
                }
            } repath;
            repath.from = FromUTF8(from), repath.to = FromUTF8(to);
            s.EnumAuxFiles(repath, FILE_ENUM_ACCESSOR_INTERFACE);
            return repath.changed;
        });

    py::class_<Structure>(m, "Structure")
        .def("__getattr__",
             [](const Structure& st, const std::string& fn) -> py::object {
                 {
                     std::lock_guard lock(gFunctionsMutex);
                     auto s = gFunctions.find(st.name);
                     if (s == gFunctions.end() || !s->second.count(fn))
                         throw py::attribute_error(st.name + " has no function " + fn);
                 }
                 const std::string structure = st.name;
                 return py::cpp_function(
                     [structure, fn](py::args args) { return CallFunction(structure, fn, args); },
                     py::name(fn.c_str()));
             })
        .def("__dir__", [](const Structure& st) {
            std::vector<std::string> names;
            std::lock_guard lock(gFunctionsMutex);
            if (auto s = gFunctions.find(st.name); s != gFunctions.end())
                for (const auto& [n, f] : s->second) names.push_back(n);
            return names;
        });

    m.def("scene", []() -> py::object {
        Scene* scene = GetActiveScene();
        // The scene is returned by reference, never as a copy, and None when no scene is open.
        return scene ? py::cast(scene, py::return_value_policy::reference) : py::none();
    });
    m.def(
        "new_scene",
        [](const std::string& texture) {
            // The previous script scene is released first, which clears the active scene if it
            // pointed there. The returned reference is valid only until the next new_scene or
            // ReleaseScriptScene.
            ReleaseScriptScene();
            gScriptScene = MakeBuiltinScene(texture);
            SetActiveScene(gScriptScene.get());
            return py::cast(gScriptScene.get(), py::return_value_policy::reference);
        },
        py::arg("texture") = "");
    m.def("render", &Render, py::arg("path"), py::arg("width") = 0, py::arg("height") = 0,
          py::arg("threads") = 0);
    // A module-level __getattr__ is consulted only for names the module does not define, so
    // trelm.<structure> sees structures registered after import.
    m.def("__getattr__", [](const std::string& name) -> py::object {
        std::lock_guard lock(gFunctionsMutex);
        if (gFunctions.count(name)) return py::cast(Structure{name});
        throw py::attribute_error("module 'trelm' has no attribute '" + name + "'");
    });
}

namespace {

void StartInterpreter() {
    // Repeated calls do nothing once the interpreter exists. The interpreter callback then routes
    // commands to RunScriptText.
    if (gInterpreter) return;
    gInterpreter = std::make_unique<py::scoped_interpreter>();
    SetScriptInterpreter([](const std::string& command, std::string& error) {
        return RunScriptText(command, error);
    });
}

// The interpreter is started on first use. stdout is flushed after a successful body so that
// printed output appears. Python errors and C++ exceptions both end up as message text in error.
bool Run(const std::function<void()>& body, std::string& error) {
    StartInterpreter();
    try {
        body();
        py::module_::import("sys").attr("stdout").attr("flush")();
        return true;
    } catch (py::error_already_set& e) {
        error = e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

} // namespace

void RegisterScriptFunction(const std::string& structure, const std::string& name,
                            ScriptFunction function) {
    std::lock_guard lock(gFunctionsMutex);
    // Registering the same structure and name again replaces the earlier function.
    gFunctions[structure][name] = std::move(function);
}

void UnregisterScriptStructure(const std::string& structure) {
    std::lock_guard lock(gFunctionsMutex);
    // The whole structure is removed. Callables a script already holds raise AttributeError on
    // their next call.
    gFunctions.erase(structure);
}

bool RunScriptFile(const std::filesystem::path& file, const std::vector<std::string>& args,
                   std::string& error) {
    return Run(
        [&] {
            py::list argv;
            // argv[0] is the script path, followed by the caller's arguments, as a Python script
            // run from a shell would see them.
            argv.append(file.string());
            for (const std::string& a : args) argv.append(a);
            py::module_::import("sys").attr("argv") = argv;
            // Each file runs in fresh globals, so scripts share no variables with each other or
            // with console input in __main__.
            py::dict globals;
            globals["__name__"] = "__main__";
            globals["__file__"] = file.string();
            globals["__builtins__"] = py::module_::import("builtins");
            py::eval_file(file.string(), globals);
        },
        error);
}

void ReleaseScriptScene() {
    if (!gScriptScene) return;
    if (GetActiveScene() == gScriptScene.get()) SetActiveScene(nullptr);
    gScriptScene.reset();
}

bool RunScriptText(const std::string& code, std::string& error) {
    // Code runs in __main__'s namespace, so names it defines persist across calls and are shared
    // with console input.
    return Run([&] { py::exec(code, py::module_::import("__main__").attr("__dict__")); }, error);
}

} // namespace TrelmSDK

namespace TrelmSDK {

bool RunConsoleInput(const std::string& code, std::string& output, std::string& error) {
    output.clear();
    bool ok = Run(
        [&] {
            // An expression echoes its value as the interactive interpreter does; anything
            // printed meanwhile is caught for the console.
            py::dict scope;
            scope["code"] = code;
            // Compiling in "single" mode makes a bare expression print its value into the buffer,
            // as the interactive interpreter does. Input that is not a single statement raises
            // SyntaxError and is compiled again in "exec" mode. BaseException is caught, so
            // SystemExit is also reported with a traceback.
            py::exec(R"(
import codeop as _codeop, contextlib as _contextlib, io as _io, sys as _sys, traceback as _tb
_buffer = _io.StringIO()
_failed = False
with _contextlib.redirect_stdout(_buffer), _contextlib.redirect_stderr(_buffer):
    try:
        try:
            _compiled = compile(code, "<console>", "single")
        except SyntaxError:
            _compiled = compile(code, "<console>", "exec")
        exec(_compiled, _sys.modules["__main__"].__dict__)
    except BaseException:
        _failed = True
        _tb.print_exc()
output = _buffer.getvalue()
failed = _failed
)",
                     scope);
            // output is filled before the failure is raised, so on failure the caller gets the
            // traceback in output and "the input raised" in error.
            output = scope["output"].cast<std::string>();
            if (scope["failed"].cast<bool>()) throw std::runtime_error("the input raised");
        },
        error);
    return ok;
}

} // namespace TrelmSDK
