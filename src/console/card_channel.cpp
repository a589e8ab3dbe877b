/*
 * Holds one card's printed lines in memory and writes its log to a file of its own. A thread
 * selects its channel with use_card_channel, and the print functions then find it through
 * card_channel.
 */
#include "console/card_channel.h"

#include "platform/files.h"

namespace {
// One pointer per thread, not owned: the channel must outlive its use or be replaced with null
// first.
thread_local CardChannel* thread_channel = nullptr;
}

CardChannel::~CardChannel()
{
    close_log();
}

bool CardChannel::open_log(const std::string& path, std::string& error)
{
    if (file_ != nullptr) {
        error = "a log is open already";
        return false;
    }
    const platform::NewFile created = platform::create_new_file(path, platform::FileMode::Text, file_, error);
    if (created == platform::NewFile::Created) {
        path_ = path;
        return true;
    }
    // On Failed the reason is already in error, so only a taken name needs one here.
    if (created != platform::NewFile::Failed) error = path + " exists already";
    file_ = nullptr;
    return false;
}

void CardChannel::log(const std::string& text, bool line_end)
{
    if (file_ == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    if (line_end) std::fputc('\n', file_);
    // Flushed after each write, so the log is current even if the run dies.
    std::fflush(file_);
}

void CardChannel::close_log()
{
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void CardChannel::keep(const std::string& text, Colour colour, bool for_caller)
{
    kept_.push_back(KeptLine{text, colour, for_caller});
}

void use_card_channel(CardChannel* channel)
{
    thread_channel = channel;
}

CardChannel* card_channel()
{
    return thread_channel;
}
