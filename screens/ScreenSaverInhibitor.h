#pragma once

namespace screens {

/// Keeps the display awake while long work runs (the phone's "idle timer off"). inhibit() and
/// uninhibit() pair up: a second inhibit() without uninhibit() in between changes nothing.
/// Main thread only.
class ScreenSaverInhibitor {
public:
    virtual ~ScreenSaverInhibitor() = default;
    virtual void inhibit() = 0;
    virtual void uninhibit() = 0;
    virtual bool isInhibited() const = 0;
};

/// An inhibitor that only remembers its state: the desktop keeps its own screen-saver rules.
class NoScreenSaverInhibitor final : public ScreenSaverInhibitor {
public:
    void inhibit() override { inhibited_ = true; }
    void uninhibit() override { inhibited_ = false; }
    bool isInhibited() const override { return inhibited_; }

    /// The one the app uses when nobody chose another.
    static NoScreenSaverInhibitor& shared()
    {
        static NoScreenSaverInhibitor inhibitor;
        return inhibitor;
    }

private:
    bool inhibited_ = false;
};

} // namespace screens
