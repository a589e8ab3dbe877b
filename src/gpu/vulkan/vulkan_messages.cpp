#include "gpu/vulkan/vulkan_messages.h"

void VulkanMessageLog::add(bool is_error, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++(is_error ? errors_ : warnings_);
    if (kept_.size() < kept_messages) kept_.push_back(text);
}

std::size_t VulkanMessageLog::warnings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
}

std::size_t VulkanMessageLog::errors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::string VulkanMessageLog::text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& line : kept_) all += line + "\n";
    return all;
}

void VulkanMessageLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_ = errors_ = 0;
    kept_.clear();
}
