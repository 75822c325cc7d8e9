#pragma once

#include <boost/json/value.hpp>

// Where host events go: the server sends each to every page connected to the websocket. Safe
// from any thread.
class HEvents {
public:
    virtual void dispatch(const boost::json::value& event) = 0;

protected:
    ~HEvents() = default;
};
