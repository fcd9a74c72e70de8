#!/usr/bin/env python3
"""Build-time fixes to an extracted whisper.cpp tree (never committed sources).

ggml-vulkan passes a vk::LayerSettingsCreateInfoEXT to the instance; older Vulkan headers
(Debian 12 ships 1.3.239) lack VK_EXT_layer_settings, so that use is compiled only when
the headers define the extension.
"""
import pathlib
import sys

root = pathlib.Path(sys.argv[1])
vk = root / "ggml/src/ggml-vulkan/ggml-vulkan.cpp"
text = vk.read_text()

old_start = "    VkBool32 enable_best_practice = layer_settings;\n"
old_end = ("    vk::InstanceCreateInfo instance_create_info(vk::InstanceCreateFlags{}, &app_info, "
           "layers, extensions, &layer_setting_info);\n")
guard = "#ifdef VK_EXT_layer_settings\n"

if guard + old_start in text:
    sys.exit(0)
a = text.find(old_start)
b = text.find(old_end)
if a < 0 or b < a:
    sys.exit(f"patch-whisper: the layer-settings block was not found in {vk}")
b += len(old_end)
replacement = (guard + text[a:b] + "#else\n"
               "    (void)layer_settings;\n"
               "    vk::InstanceCreateInfo instance_create_info(vk::InstanceCreateFlags{}, &app_info, "
               "layers, extensions);\n"
               "#endif\n")
vk.write_text(text[:a] + replacement + text[b:])
