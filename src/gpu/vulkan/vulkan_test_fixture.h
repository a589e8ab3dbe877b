// Tests on the machine's real Vulkan driver (Mesa's lavapipe on a machine
// without a GPU), under the validation layer where it is installed, which
// must stay silent. Without a loader or a device the tests are skipped.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu/vulkan/vulkan_backend.h"
#include "gpu/vulkan/vulkan_devices.h"
#include "gpu/vulkan/vulkan_instance.h"
#include "gpu/vulkan/vulkan_loader.h"

class VulkanDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        if (!loader().load(error)) GTEST_SKIP() << "no Vulkan loader: " << error;
        keep_drivers_loaded();
        VulkanInstanceOptions options;
        options.validation = true;
        instance_ = std::make_unique<VulkanInstance>(loader());
        if (!instance_->create(options, error)) GTEST_SKIP() << "no Vulkan instance: " << error;
        ASSERT_TRUE(list_vulkan_devices(*instance_, devices_, error)) << error;
        for (const VulkanDeviceInfo& device : devices_) {
            if (device.usable && (chosen_ == nullptr || device.software)) chosen_ = &device;
        }
        if (chosen_ == nullptr) GTEST_SKIP() << "no Vulkan 1.1 device";
    }

    void TearDown() override
    {
        if (instance_ == nullptr || instance_->handle() == VK_NULL_HANDLE) return;
        const VulkanMessageLog& log = instance_->messages();
        EXPECT_EQ(log.errors() + log.warnings(), 0u) << log.text();
    }

    // A backend on the chosen device (the software one where there is one).
    std::unique_ptr<VulkanMemoryBackend> make_backend() const
    {
        return std::make_unique<VulkanMemoryBackend>(*instance_, *chosen_);
    }

    // One loader for the test process, and one instance that holds the
    // drivers loaded, neither ever freed: Mesa's drivers keep a little state
    // for the process that LeakSanitizer would report as a leak at every
    // unload.
    static VulkanLoader& loader()
    {
        static VulkanLoader* shared = new VulkanLoader;
        return *shared;
    }
    static void keep_drivers_loaded()
    {
        static VulkanInstance* kept = nullptr;
        if (kept != nullptr) return;
        kept = new VulkanInstance(loader());
        std::string error;
        kept->create(VulkanInstanceOptions(), error);
    }

    std::unique_ptr<VulkanInstance> instance_;
    std::vector<VulkanDeviceInfo> devices_;
    const VulkanDeviceInfo* chosen_ = nullptr;
};
