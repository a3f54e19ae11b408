#include "MainComponent.h"
#include "backend/DataRepository.h"

#include "ui/Assets.h"
#include "ui/SvgRenderer.h"
#include "ui/ToastManager.h"

namespace
{
    bool isOneOf (const std::array<juce::Component*, 5>& list, const juce::Component& c)
    {
        return std::find (list.begin(), list.end(), &c) != list.end();
    }
}

MainComponent::MainComponent()
{
    setSize (windowWidth, windowHeight);
    topBarBounds = { 0, 0, getWidth(), 75 };

    addAndMakeVisible (leftTabBar);
    for (auto* page : std::initializer_list<juce::Component*> { &updateSection, &uninstallSection, &userSection })
    {
        addAndMakeVisible (page);
        page->setVisible (false);
    }
    addAndMakeVisible (downloadSection);

    // A page changes only when its own content does; kept as an image, it costs a copy when an
    // animated layer above it repaints the window.
    for (auto* page : std::initializer_list<juce::Component*> { &downloadSection, &updateSection, &uninstallSection, &userSection })
        page->setBufferedToImage (true);
    for (auto* screen : std::initializer_list<juce::Component*> { &noInternetScreen, &loadingScreen, &signInScreen })
    {
        addAndMakeVisible (screen);
        screen->setVisible (false);
    }
    addChildComponent (updatingScreen);
    addChildComponent (updateRequiredScreen);
    for (auto* screen : screens())
        screen->addComponentListener (&screenWatch);

    typedAhead.listenTo (getTopLevelComponent());

    // Tab stays within what is seen: a shown pop-up, or the window's controls not covered.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    // Any of the session's requests that the backend refuses may mean it was ended elsewhere.
    client.onTokenRefused = [alive = Alive (this)] (const juce::String& token)
    {
        deliver (alive, [token] (MainComponent& self) { self.tokenRefused (token); });
    };

    appUpdater = std::make_unique<AppUpdater> (client);
    runStartupCheck();
    startTimer (900000);

    signInScreen.onSendEmail = [this] (const juce::String& email) { sendEmailWithOTP (email); };
    signInScreen.onSignIn = [this] (const juce::String& email, const juce::String& code) { verifyOTP (email, code); };
    userSection.onSignOutClicked = [this] { signOut(); };

    userSection.onChangeNameClicked = [this] { openChangeNamePopup(); };

    SvgRenderer::loadFromData (logo, assets::wordmarkLogo.data, assets::wordmarkLogo.size);

    leftTabBar.onDownloadTabClicked = [this] { setView (0); };
    leftTabBar.onUpdateTabClicked = [this] { setView (1); };
    leftTabBar.onUninstallTabClicked = [this] { setView (2); };
    leftTabBar.onUserTabClicked = [this] { setView (3); };

    for (auto* layer : std::initializer_list<juce::Component*> { &overlay, &installSelector, &analyticsConsentPopup,
                                                                 &changeNamePopup, &credits, ToastManager::getInstance() })
    {
        addAndMakeVisible (layer);
        layer->setInterceptsMouseClicks (false, false);
    }

    downloadSection.onInstallClicked = [this] (Product& product, DownloadProductVersion&) { openInstallSelector (product); };
    installSelector.onInstall = [this] (FormatSelection& selection, Product& product) { installChosenFormats (selection, product); };
    installSelector.onClose = [this] {
        setOverlay (false);
        setInstallSelector (false);
    };
    changeNamePopup.onClose = [this] {
        setOverlay (false);
        setChangeNamePopup (false);
    };
    overlay.onClick = [this] { overlayClicked(); };
    analyticsConsentPopup.onAllow = [this] { recordAnalyticsConsent (true); };
    analyticsConsentPopup.onDeny = [this] { recordAnalyticsConsent (false); };
    changeNamePopup.onNameChanged = [this] (const juce::String& name)
    {
        changeDisplayName (name);
        setOverlay (false);
        setChangeNamePopup (false);
    };
    noInternetScreen.onRefresh = [this] { refreshConnection(); };
    updateRequiredScreen.onUpdate = [this] { retryAppUpdate(); };
    downloadSection.onInstalled = [this] { forceRefresh(); };
    uninstallSection.onUninstalled = [this] { forceRefresh(); };
    updateSection.onUpdated = [this] { forceRefresh(); };
    updateSection.onProbed = [this] { showUpdateCount(); };

    // A card a rebuild kept for its run was built from an earlier catalogue: once the run has
    // ended, the pages are built from the current one (after the card has shown its result).
    downloadSection.onRunEnded = updateSection.onRunEnded = [this] {
        juce::MessageManager::callAsync ([alive = Alive (this)] {
            if (alive != nullptr && alive->pagesKeepRunningCards())
                alive->applyCatalogue();
        });
    };
}

MainComponent::~MainComponent()
{
    for (auto* screen : screens())
        screen->removeComponentListener (&screenWatch);
    DataRepository::getInstance().removeChangeListener (this);

    // The toast layer goes with the window; a later window makes a new one.
    auto* toasts = ToastManager::getInstance();
    if (auto* parent = toasts->getParentComponent())
        parent->removeChildComponent (toasts);
    delete toasts;
    stopTimer();
}

void MainComponent::resized()
{
    const auto w = getWidth(), h = getHeight();

    leftTabBar.setBounds (0, 75, 250, h - 75);
    for (auto* page : std::initializer_list<juce::Component*> { &downloadSection, &updateSection, &uninstallSection, &userSection })
        page->setBounds (250, 75, w - 250, h - 75);

    for (auto* cover : std::initializer_list<juce::Component*> { &signInScreen, &loadingScreen, &noInternetScreen, &overlay,
                                                                 ToastManager::getInstance(), &updatingScreen, &updateRequiredScreen })
        cover->setBounds (0, 0, w, h);

    installSelector.setBounds (372, 227, 357, 225);
    analyticsConsentPopup.setBounds (371, 275, 357, 200);
    changeNamePopup.setBounds (371, 277, 357, 146);
    credits.setBounds (424, (int) ((float) (h - 152) * 0.5f), 251, 152);
    placeAnimatedLayers();
}

void MainComponent::parentHierarchyChanged()
{
    typedAhead.listenTo (getTopLevelComponent());
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141414));
    g.setColour (juce::Colours::black);
    g.fillRect (topBarBounds);

    if (logo != nullptr)
        logo->drawWithin (g, logoBounds.toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

void MainComponent::placeAnimatedLayers()
{
    // Set whenever a progress changes, not while painting: while a full-window screen shows,
    // this component's own paint is left out, the layers above the screen still paint.
    const auto place = [] (juce::Component& layer, float progress, float scale) {
        const auto b = layer.getBounds();
        layer.setTransform (juce::AffineTransform::scale (scale, scale, (float) (b.getX() + b.getWidth() / 2),
                                                          (float) (b.getY() + b.getHeight() / 2)));
        layer.setAlpha (progress);
    };

    // 0.74999994f is 1.05 - 0.3 in single precision: a shown pop-up is drawn a little larger.
    place (installSelector, popupProgress[selectorProgress], 0.3f + 0.74999994f * popupProgress[selectorProgress]);
    place (analyticsConsentPopup, popupProgress[consentProgress], 0.3f + 0.74999994f * popupProgress[consentProgress]);
    place (changeNamePopup, popupProgress[changeNameProgress], 0.3f + 0.74999994f * popupProgress[changeNameProgress]);
    place (credits, popupProgress[creditsProgress], 0.3f + 1.5f * popupProgress[creditsProgress]);

    overlay.opacity = popupProgress[overlayProgress];
}

void MainComponent::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! logoBounds.contains (e.getPosition()))
        return;

    setOverlay (true);
    setCreditsPopup (true);
}

void MainComponent::setOverlay (bool shown)           { animateLayer (overlay, overlayProgress, overlayAnimator, shown, false, nullptr); }
void MainComponent::setInstallSelector (bool shown)   { animateLayer (installSelector, selectorProgress, selectorAnimator, shown, false, &installSelector.keys); }
void MainComponent::setChangeNamePopup (bool shown)   { animateLayer (changeNamePopup, changeNameProgress, changeNameAnimator, shown, true, &changeNamePopup.keys); }
void MainComponent::setCreditsPopup (bool shown)      { animateLayer (credits, creditsProgress, creditsAnimator, shown, true, nullptr); }

void MainComponent::setAnalyticsConsentPopup (bool shown)
{
    // While the question is shown only its own buttons may answer it.
    blockOverlayClicks = shown;
    animateLayer (analyticsConsentPopup, consentProgress, consentAnimator, shown, true, &analyticsConsentPopup.keys);
}

void MainComponent::animateLayer (juce::Component& layer, ProgressIndex progress, AnimatorIndex animator, bool shown,
                                  bool comesToFront, popup::AppearanceGate* keys)
{
    // A hidden layer lets clicks through at once, long before it has faded out.
    layer.setInterceptsMouseClicks (shown, shown);
    if (shown && &layer != &overlay)
        layer.grabKeyboardFocus();

    // The keys a pop-up takes wait until it has fully appeared.
    if (shown && keys != nullptr)
        keys->appearing();

    const auto start = popupProgress[progress];
    const auto target = shown ? 1.0f : 0.0f;

    vkanim::replaceAnimation (animatorUpdater, popupAnimators[animator],
                              vkanim::ValueAnimatorBuilder()
                                  .withDurationMs (shown ? showMs : hideMs)
                                  .withEasing (shown ? showEasing : hideEasing)
                                  .withValueChangedCallback ([this, progress, start, target] (float v) {
                                      popupProgress[progress] = start + (target - start) * v;
                                      placeAnimatedLayers();
                                      repaint();
                                  })
                                  .withOnCompleteCallback ([shown, keys] {
                                      if (shown && keys != nullptr)
                                          keys->appeared();
                                  })
                                  .build());

    if (shown && comesToFront)
        layer.toFront (true);

    // A hidden pop-up that kept the focus would still act on keys (Return would install or
    // answer again, unseen), and so would what a shown one covers: the credits take no focus.
    keepFocusOnScreen();
}

std::array<juce::Component*, 5> MainComponent::layers()
{
    return { &overlay, &installSelector, &analyticsConsentPopup, &changeNamePopup, &credits };
}

std::array<juce::Component*, 5> MainComponent::screens()
{
    return { &noInternetScreen, &loadingScreen, &signInScreen, &updatingScreen, &updateRequiredScreen };
}

bool MainComponent::isHiddenLayer (juce::Component& child)
{
    bool takesClicks = false, childrenTakeClicks = false;
    child.getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    return isOneOf (layers(), child) && ! takesClicks;
}

bool MainComponent::covers (juce::Component& child)
{
    // A shown overlay or pop-up (which then holds the keys alone), or a full-window screen.
    if (isOneOf (layers(), child))
        return ! isHiddenLayer (child);
    return isOneOf (screens(), child) && child.isVisible();
}

FocusCycle::Test MainComponent::isSeenNow()
{
    // Children stand bottom to top: what the topmost cover hides is not seen.
    int seenFrom = 0;
    for (int i = getNumChildComponents(); --i >= 0;)
        if (covers (*getChildComponent (i)))
        {
            seenFrom = i;
            break;
        }

    // A layer's own transparency is its animation (it is hidden by taking no clicks); inside a
    // child, a transparent part is one that is not shown, as the sign-in screen's other step.
    return [this, seenFrom] (juce::Component* c)
    {
        for (; c->getParentComponent() != this; c = c->getParentComponent())
            if (c->getAlpha() == 0.0f)
                return false;
        return getIndexOfChildComponent (c) >= seenFrom && ! isHiddenLayer (*c);
    };
}

std::unique_ptr<juce::ComponentTraverser> MainComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<FocusCycle> (*this, isSeenNow());
}

void MainComponent::keepFocusOnScreen()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! isParentOf (focused))
        return;

    if (! isSeenNow() (focused))
        juce::Component::unfocusAllComponents();
}

void MainComponent::overlayClicked()
{
    if (blockOverlayClicks)
        return;

    if (popupProgress[selectorProgress] > 0.0f && installSelector.onClose)
        installSelector.onClose();
    if (popupProgress[consentProgress] > 0.0f && analyticsConsentPopup.onDeny)
        analyticsConsentPopup.onDeny();
    if (popupProgress[changeNameProgress] > 0.0f && changeNamePopup.onClose)
        changeNamePopup.onClose();
    if (popupProgress[creditsProgress] > 0.0f)
    {
        setCreditsPopup (false);
        setOverlay (false);
    }
}
