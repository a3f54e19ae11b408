#include "ToastManager.h"

ToastManager* ToastManager::instance = nullptr;

ToastManager* ToastManager::getInstance()
{
    if (instance == nullptr)
        instance = new ToastManager();

    return instance;
}

ToastManager::ToastManager()
{
    // Toasts only tell: whatever lies under them keeps its clicks.
    setInterceptsMouseClicks (false, false);
}

ToastManager::~ToastManager()
{
    instance = nullptr;

    while (! toasts.isEmpty())
        toasts.removeLast();
}

void ToastManager::showToast (const juce::String& text, juce::Colour colour, const void* svgIcon, int svgIconSize)
{
    // A notice on show already says it: a held key or a repeated failure stacks no copies.
    for (auto* shown : toasts)
        if (! shown->leaving && shown->text == text && shown->colour == colour)
            return;

    auto* toast = new Toast (text, colour, svgIcon, svgIconSize);
    toast->onDismissed = [this] (Toast* t) { remove (t); };

    addAndMakeVisible (toast);
    toasts.add (toast);
    // Without the keyboard focus: asking for it would hand it to the window's first
    // focusable button, which the next Return would then press.
    toast->toFront (false);

    layout (toast);
}

void ToastManager::resized()
{
    layout (nullptr);
}

void ToastManager::remove (Toast* toast)
{
    if (! toasts.contains (toast))
        return;

    toasts.removeObject (toast);
    layout (nullptr);
}

void ToastManager::layout (const Toast* justCreated)
{
    const auto stackHeight = [this]
    {
        auto height = spacing * (toasts.size() - 1);
        for (auto* toast : toasts)
            height += toast->getHeight();
        return height;
    };

    // Toasts above the window's top would be out of sight: the oldest make room for the newest.
    if (! getLocalBounds().isEmpty())
        while (toasts.size() > 1 && stackHeight() > getHeight() - bottomGap)
            toasts.remove (0);

    auto y = getHeight() - bottomGap;

    for (int i = toasts.size(); --i >= 0;)
    {
        auto* toast = toasts.getUnchecked (i);
        y -= toast->getHeight();

        const auto oldTop = toast->getY();
        toast->setBounds (getWidth() - Toast::width - rightGap, y, Toast::width, toast->getHeight());

        if (toast != justCreated)
            toast->animateSlide (oldTop - y);

        y -= spacing;
    }
}
