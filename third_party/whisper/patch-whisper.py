#!/usr/bin/env python3
"""Build-time fixes to an extracted whisper.cpp tree (never committed sources).

- ggml-vulkan passes a vk::LayerSettingsCreateInfoEXT to the instance; older Vulkan
  headers (Debian 12 ships 1.3.239) lack VK_EXT_layer_settings, so that use is compiled
  only when the headers define the extension.
- A model file that fails to load after its tensors were allocated (a truncated file)
  leaked the model's buffers: the failure path deleted the context without freeing them.

Each fix is applied once; running the script again changes nothing.
"""
import pathlib
import sys

root = pathlib.Path(sys.argv[1])


def replace_once(path, old, new):
    text = path.read_text()
    if new in text:
        return
    if text.count(old) != 1:
        sys.exit(f"patch-whisper: expected exactly one match in {path}")
    path.write_text(text.replace(old, new))


def guard_layer_settings():
    path = root / "ggml/src/ggml-vulkan/ggml-vulkan.cpp"
    text = path.read_text()
    start = "    VkBool32 enable_best_practice = layer_settings;\n"
    end = ("    vk::InstanceCreateInfo instance_create_info(vk::InstanceCreateFlags{}, &app_info, "
           "layers, extensions, &layer_setting_info);\n")
    a, b = text.find(start), text.find(end)
    if a < 0 or b < a:
        sys.exit(f"patch-whisper: the layer-settings block was not found in {path}")
    block = text[a : b + len(end)]
    replace_once(path, block,
                 "#ifdef VK_EXT_layer_settings\n" + block + "#else\n"
                 "    vk::InstanceCreateInfo instance_create_info(vk::InstanceCreateFlags{}, "
                 "&app_info, layers, extensions);\n"
                 "#endif\n")


def free_model_on_load_failure():
    replace_once(root / "src/whisper.cpp",
                 "        WHISPER_LOG_ERROR(\"%s: failed to load model\\n\", __func__);\n"
                 "        delete ctx;\n",
                 "        WHISPER_LOG_ERROR(\"%s: failed to load model\\n\", __func__);\n"
                 "        whisper_free(ctx); // with the model's contexts and buffers\n")


guard_layer_settings()
free_model_on_load_failure()
