#pragma once

// The running host, for what ends it: the window's loop, which follows it, and the page's exit.
class HHostControl {
public:
    // Whether the host has stopped serving since it started; answers at once, from any thread.
    virtual bool hasStopped() = 0;
    // Stops the host; from any thread.
    virtual void terminate() = 0;

protected:
    ~HHostControl() = default;
};
