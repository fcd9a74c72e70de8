// murvik-vulkan-probe: the program's look for a Vulkan GPU at launch (vulkan_gpu_look.hpp).
// Prints how many Vulkan devices the machine has that are not CPU devices, 0 when the loader
// finds no driver at all; exit status 1 when Vulkan fails otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <vulkan/vulkan.h>

int main() {
    std::uint32_t version = VK_API_VERSION_1_0;
    if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS) return 1;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "murvik-vulkan-probe";
    app.apiVersion = version;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    const VkResult created = vkCreateInstance(&info, nullptr, &instance);
    unsigned others = 0;
    if (created == VK_SUCCESS) {
        std::uint32_t count = 0;
        if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS) return 1;
        std::vector<VkPhysicalDevice> devices(count);
        const VkResult listed = vkEnumeratePhysicalDevices(instance, &count, devices.data());
        if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) return 1;
        for (std::uint32_t i = 0; i < count; ++i) {
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(devices[i], &properties);
            if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) ++others;
        }
    } else if (created != VK_ERROR_INCOMPATIBLE_DRIVER) {
        return 1;
    }
    std::printf("%u\n", others);
    std::fflush(stdout);
    // The drivers' own clean-up would only keep the program waiting for the end.
    std::_Exit(0);
}
