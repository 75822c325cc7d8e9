#pragma once

class HEvents;
class HHostControl;
class HWebBrowser;

// What a service's maker may hand its service; all of it outlives every service.
struct HServiceContext {
    HHostControl& host;   // the running host: appService's exit stops it
    HEvents& events;      // events to the page
    HWebBrowser& browser; // the window, when there is one
};
