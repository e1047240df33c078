# Run by trelm --script: a scene with a Tessel Map made from a shader-folder class, rendered,
# with the map's texts printed for the test to check; then a map's image file found missing and
# re-pathed through the scene's asset list.
import os
import trelm

scene = trelm.new_scene()
bands = scene.create_map("osl_bands", "Bands")
assert bands["Count"] == 4
bands["Count"] = 6
bands["Tint"] = (0.2, 0.4, 1.0)
scene.set_diffuse_map(scene.nodes()[0], bands)
out = os.environ["TRELM_SCRIPT_IMAGE"]
os.makedirs(os.path.dirname(out), exist_ok=True)
trelm.render(out, 48, 32)
assert os.path.getsize(out) > 0
print("OSL:", trelm.OSL.GetOSL(bands).splitlines()[1])
print("HLSL takes Count:", "Count_" in trelm.OSL.GetHLSL(bands))

tex = scene.create_map("TesselMap", "Tex")
tex["OSLCode"] = ("shader t(string file = \"\" [[ string widget = \"filename\" ]],"
                  " output color Out = 0) { Out = texture(file, u, v); }")
tex["file"] = "/nowhere/" + os.path.basename(out)
assert scene.assets() == ["/nowhere/" + os.path.basename(out)]
assert scene.assets(missing_only=True) == scene.assets()
print("repathed:", scene.repath_assets("/nowhere", os.path.dirname(out)))
print("missing after:", scene.assets(missing_only=True))
