/*
 * Shows a full-screen, click-through intro window that plays a one-shot sound, fades in a
 * background, a logo and a tagline on a timed schedule, then fades everything out and deletes
 * itself. show() builds the window and schedules each step on platform::Clock, with delays counted
 * from that call. Each step reaches the window through a SafePointer, so a step whose window is
 * already gone does nothing. The animate helpers move float fields from their current value toward
 * a target, each field through its own animator slot, and paint draws from those fields. The sound
 * player lives apart from the window, counts itself in file-level state and deletes itself when
 * playback ends.
 */
#include "IntroScreen.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "platform/gui/ClickThrough.h"
#include "ui/Assets.h"
#include "ui/Fonts.h"
#include "ui/SvgRenderer.h"

const juce::String IntroScreen::tagline ("Get ready to rediscover your sound.");

namespace
{
    // Raised in each player's constructor and lowered in its destructor, so a player whose start()
    // failed is counted only until the unique_ptr in triggerWhoosh deletes it.
    int livePlayers = 0;
    // Written by every destructor, so it holds the transport position of the most recently deleted
    // player.
    double lastPlayedSeconds = 0.0;

    /** Plays the intro sound once on the default output and deletes itself when it has ended. */
    class OneShotSamplePlayer : public juce::AudioSourcePlayer, private juce::Timer
    {
    public:
        OneShotSamplePlayer()
        {
            formatManager.registerBasicFormats();
            ++livePlayers;
        }

        ~OneShotSamplePlayer() override
        {
            // Stop the audio thread pulling from us before the sources go.
            transport.stop();
            // Read before the source is detached; secondsPlayedByLastPlayer reports it.
            lastPlayedSeconds = transport.getCurrentPosition();
            transport.setSource (nullptr);
            setSource (nullptr);
            deviceManager.removeAudioCallback (this);
            --livePlayers;
        }

        /** Opens the default output and starts the sound; false when there is no usable output
            or no format reads the sound. */
        bool start()
        {
            // Asks for no inputs, two outputs and the default device; a non-empty error string, or
            // no device opened even without an error, counts as no usable output.
            if (deviceManager.initialise (0, 2, nullptr, true).isNotEmpty() || deviceManager.getCurrentAudioDevice() == nullptr)
                return false;

            // Added before the reader is made; if the reader fails, the destructor of the
            // discarded player removes this callback again.
            deviceManager.addAudioCallback (this);

            auto* reader = formatManager.createReaderFor (std::make_unique<juce::MemoryInputStream> (
                assets::introSound.data, (size_t) assets::introSound.size, false));
            if (reader == nullptr)
                return false;

            totalSamples = reader->lengthInSamples;
            sampleRate = reader->sampleRate;
            // The source takes ownership of the reader.
            readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader, true);
            // Passing the sound's own rate lets the transport resample it to whatever rate the
            // device runs at.
            transport.setSource (readerSource.get(), 0, nullptr, sampleRate);
            setSource (&transport);
            transport.start();

            startTimer (50);
            return true;
        }

    private:
        void timerCallback() override
        {
            // Keeps polling while the position in samples is below the length: 1.2 s at 48000 Hz
            // is 57600 samples, still short of a 96000-sample sound. A transport that stopped on
            // its own also ends the player.
            if (transport.isPlaying() && transport.getCurrentPosition() * sampleRate < (double) totalSamples)
                return;

            stopTimer();
            // Last statement: nothing touches a member after it, and the destructor stops and
            // detaches the audio first.
            delete this;
        }

        juce::AudioDeviceManager deviceManager;
        juce::AudioTransportSource transport;
        juce::AudioFormatManager formatManager;
        std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
        juce::int64 totalSamples = 0;
        double sampleRate = 0.0;
    };
}

void IntroScreen::triggerWhoosh()
{
    auto player = std::make_unique<OneShotSamplePlayer>();
    if (player->start())
        player.release();  // it deletes itself when the sound ends
}

int IntroScreen::livePlayerCount()
{
    return livePlayers;
}

double IntroScreen::secondsPlayedByLastPlayer()
{
    return lastPlayedSeconds;
}

//==============================================================================
IntroScreen::IntroScreen()
    : enterEasing (vkanim::Easings::createCubicBezier (0.33f, 1.0f, 0.68f, 1.0f)),
      exitEasing (vkanim::Easings::createCubicBezier (0.12f, 0.0f, 0.39f, 0.0f))
{
    setName ("Vexley Kelm intro");
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
}

IntroScreen::~IntroScreen()
{
    // Without a compositing window manager the windows beneath keep the intro's last picture
    // where it lay over them until they paint again: have them paint once it is gone.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != this)
            window->repaint();
}

IntroScreen* IntroScreen::show (std::function<void()> onFinished)
{
    // The window owns itself and is deleted two seconds after the last step, so the returned
    // pointer is valid only until then.
    auto* intro = new IntroScreen();
    intro->addToDesktop (juce::ComponentPeer::windowIsSemiTransparent
                         | juce::ComponentPeer::windowIgnoresMouseClicks
                         | juce::ComponentPeer::windowIsTemporary);
    // The window system would still give clicks to the window; let them reach what lies beneath.
    platform::letClicksThrough (*intro);

    // Without a primary display the bounds stay empty, and paint then returns at once.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        intro->setBounds (display->userArea);

    intro->setVisible (true);
    intro->toFront (false);

    triggerWhoosh();
    SvgRenderer::loadFromData (intro->logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size);

    // Starting at zero, the window's own fade-in takes 1550 ms and ends just as the first timed
    // step begins.
    intro->setAlpha (0.0f);
    intro->animateWindowIn();

    // Every step counts from now; each checks that the intro is still there.
    juce::Component::SafePointer<IntroScreen> safe (intro);
    auto& clock = platform::Clock::get();
    // Every call schedules from this moment, so the delays below are absolute times since show(),
    // not gaps between steps.
    auto at = [&] (int ms, std::function<void (IntroScreen&)> step)
    {
        clock.callAfterDelay (ms, [safe, step]
        {
            if (auto* self = safe.getComponent())
                step (*self);
        });
    };

    // Timeline: logo rises in over 1550 to 2750 ms, leaves over 5500 to 6400, the tagline enters
    // over 5800 to 6700, and everything fades out over 8750 to 10250.
    at (1550, [] (IntroScreen& self) { self.animateBGIn(); self.animateLogoIn(); });
    at (5500, [] (IntroScreen& self) { self.animateLogoOut(); });
    at (5800, [] (IntroScreen& self) { self.animateTextIn(); });
    at (8750, [] (IntroScreen& self) { self.animateEverythingOut(); });
    // onFinished runs at 9750 ms, while the final fade still has 500 ms left to run.
    at (9750, [onFinished = std::move (onFinished), safe] (IntroScreen&)
    {
        if (onFinished)
            onFinished();

        // By 11750 ms the fade has long ended; a window already deleted gives a null pointer here,
        // and deleting null does nothing.
        platform::Clock::get().callAfterDelay (2000, [safe] { delete safe.getComponent(); });
    });

    return intro;
}

void IntroScreen::animate (float& value, float target, std::optional<vkanim::Animator>& slot, double durationMs,
                           std::function<float (float)> easing)
{
    // The start value is captured when the animation is made, so an animation that replaces one
    // still running continues from wherever the value stands.
    const auto start = value;
    auto animation = vkanim::ValueAnimatorBuilder()
                         .withDurationMs (durationMs)
                         .withEasing (std::move (easing))
                         .withValueChangedCallback ([this, &value, start, target] (float p)
                         {
                             value = start + (target - start) * p;
                             repaint();
                         })
                         .build();
    // Each field has its own slot, so for example the logo's rise and its alpha run side by side,
    // and a new animation on a slot takes the place of that slot's earlier one.
    vkanim::replaceAnimation (updater, slot, animation);
}

void IntroScreen::animateWindowIn()
{
    // The whole window fades in at a constant rate.
    auto animation = vkanim::ValueAnimatorBuilder()
                         .withDurationMs (1550.0)
                         .withValueChangedCallback ([this] (float p) { setAlpha (p); })
                         .build();
    vkanim::replaceAnimation (updater, windowAnimator, animation);
}

void IntroScreen::animateBGIn()
{
    animate (backgroundAlpha, 1.0f, backgroundAnimator, 1500.0, enterEasing);
}

void IntroScreen::animateLogoIn()
{
    animate (logoRise, 1.0f, logoRiseAnimator, 1200.0, enterEasing);
    animate (logoAlpha, 1.0f, logoAlphaAnimator, 1200.0, enterEasing);
}

void IntroScreen::animateLogoOut()
{
    // A rise of 2 gives a shift of 350 - 700 = -350, so the logo leaves upward by 350 px as it
    // fades; a rise of 0 places it 350 px below centre.
    animate (logoRise, 2.0f, logoRiseAnimator, 900.0, exitEasing);
    animate (logoAlpha, 0.0f, logoAlphaAnimator, 900.0, exitEasing);
}

void IntroScreen::animateTextIn()
{
    animate (textRise, 1.0f, textRiseAnimator, 900.0, enterEasing);
    animate (textAlpha, 1.0f, textAlphaAnimator, 900.0, enterEasing);
}

void IntroScreen::animateEverythingOut()
{
    // From here on paint copies globalAlpha into the window's alpha on every frame.
    fadingOut = true;
    animate (globalAlpha, 0.0f, globalAnimator, 1500.0, exitEasing);
}

IntroScreen::State IntroScreen::getState() const
{
    return { logoRise, logoAlpha, textRise, textAlpha, backgroundAlpha, globalAlpha, fadingOut };
}

//==============================================================================
int IntroScreen::glowRadiusFor (float alpha)
{
    // Alpha 0 gives radius 50, 0.5 gives 25, and 1 gives 0, so the glow tightens as the item
    // appears.
    return alpha > 1.0f ? 0 : (int) (50.0f - 50.0f * alpha);
}

juce::Colour IntroScreen::glowColourFor (float alpha)
{
    // Clamped to 0..255: for example 0.2 gives 51, and any negative alpha gives 0.
    const auto a = alpha <= 0.0f ? 0 : alpha >= 1.0f ? 255 : juce::roundToInt (255.0f * alpha);
    return juce::Colours::white.withAlpha ((juce::uint8) a);
}

void IntroScreen::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    // Before the fade-out, the window's alpha is driven by animateWindowIn instead.
    if (fadingOut)
        setAlpha (globalAlpha);

    g.fillAll (juce::Colour (0xcc000000));

    {
        juce::Graphics::ScopedSaveState state (g);
        // The gradient's radius is h/2; for 1920x1080, scaling by 2 across and by 2h/w = 1.125
        // down stretches it into an ellipse 1080 px wide and 607.5 px tall, centred on the window.
        g.addTransform (juce::AffineTransform::scale (2.0f, 2.0f * (float) h / (float) w,
                                                      (float) (w / 2), (float) (h / 2)));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff002c2f), (float) (w / 2), (float) (h / 2),
                                                 juce::Colour (0x00000000), (float) (w / 2), (float) h, true));
        g.setOpacity (backgroundAlpha);  // after the fill is set: setting a fill resets the opacity
        g.fillAll();
    }

    {
        juce::Graphics::ScopedSaveState state (g);
        // A rise of 0 puts the logo 350 px below centre, and a rise of 1 puts it in place.
        g.addTransform (juce::AffineTransform::translation (0.0f, 350.0f - 350.0f * logoRise));

        if (logo == nullptr)
            SvgRenderer::loadFromData (logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size);

        if (logo != nullptr && logoAlpha > 0.0f)
        {
            auto outline = logo->getOutlineAsPath();
            // The outline is scaled to fit a 357x91 box centred in the window, keeping its
            // proportions.
            const auto box = juce::Rectangle<float> (357.0f, 91.0f).withCentre (getLocalBounds().toFloat().getCentre());
            if (! outline.isEmpty())
                outline.applyTransform (outline.getTransformToScaleToFit (box, true));

            logoGlow.setRadius (glowRadiusFor (logoAlpha));
            logoGlow.setColour (glowColourFor (logoAlpha));
            logoGlow.render (g, outline);
        }
    }

    g.setFont (Fonts::getVisbyBold().withPointHeight (28.0f));
    // This transform is not undone by a saved state, but only the tagline is drawn after it; a
    // rise of 0 places the tagline 200 px lower.
    g.addTransform (juce::AffineTransform::translation (0.0f, 200.0f - 200.0f * textRise));
    if (textAlpha > 0.0f)
    {
        // The glow sets its own colour, which would drop a graphics opacity set before it; the
        // tagline's opacity goes into the colour instead, so the glow shows at textAlpha squared.
        textGlow.setRadius (glowRadiusFor (textAlpha));
        textGlow.setColour (glowColourFor (textAlpha).withMultipliedAlpha (textAlpha));
        // The 600x91 box is centred: for 1920x1080 it starts at x 660, y 494.
        textGlow.renderText (g, tagline, { (w - 600) / 2, (h - 91) / 2, 600, 91 }, juce::Justification::centred);
    }
}
