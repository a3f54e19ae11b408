#pragma once

#include <juce_graphics/juce_graphics.h>
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

/** Product logos are drawn by the logo renderer, a program of the app's bundle that runs in a
    process of its own under tight limits (see renderer/), never in the app's own process:
    JUCE's SVG reader was not written for hostile documents, and its drawables are components,
    which belong to a message thread. */
namespace logos
{
    /** One renderer process, started when first needed and again whenever it has ended; it
        draws one document at a time. Any thread but the message thread: a draw waits for
        the renderer, up to the deadline. */
    class Renderer
    {
    public:
        /** The longest a logo may take to be sent, drawn and answered. */
        static constexpr int defaultDeadlineMs = 2000;

        /** The longest a renderer may take to start and set its limits. */
        static constexpr int startDeadlineMs = 10000;

        explicit Renderer (juce::File program, int deadlineMs = defaultDeadlineMs);
        ~Renderer();

        struct Drawn
        {
            juce::Image picture;   // valid when drawn
            juce::String refusal;  // why not, when not
        };

        /** The SVG document drawn into a picture of width x height pixels, centred with its
            proportions kept. A renderer that refuses it, ends while drawing it or passes the
            deadline refuses the document; the renderer is then ended and the next draw
            starts another. */
        Drawn draw (const std::string& document, int width, int height);

        /** The running renderer's process, or -1. */
        pid_t processId();

        /** Called with the renderer's process once a request has been sent (tests). */
        std::function<void (pid_t)> whenRequestSent;

    private:
        bool start();
        int end();

        const juce::File program;
        const int deadlineMs;
        std::mutex lock;
        pid_t process = -1;
        int channel = -1;

        JUCE_DECLARE_NON_COPYABLE (Renderer)
    };

    /** The renderer program in the app's bundle, beside the helper tools; a test program
        names the built one before the first logo is drawn. */
    juce::File rendererProgram();
    void setRendererProgramForTesting (const juce::File& program);

    /** The app's one renderer. Never destroyed: a worker may draw while the process exits. */
    Renderer& sharedRenderer();

    /** The logo's bytes, checked (logos::read) and drawn by the shared renderer into a picture
        of width x height pixels. Invalid, with one line in the log naming the source, when the
        logo is refused: by the checks, by the renderer, by its limits or deadline, or because
        it draws no visible pixel. Refused bytes are remembered by their SHA-256 for the life
        of the process and never sent to a renderer again; nothing of it is kept on disk. */
    juce::Image draw (const juce::MemoryBlock& bytes, int width, int height, const juce::String& source,
                      Renderer& renderer = sharedRenderer());

    /** Whether bytes with this SHA-256 (hex) have been refused in this process. */
    bool refused (const juce::String& sha256);
}
