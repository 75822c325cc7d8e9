#pragma once

#include "_core/service/HService.h"

class HParams;
class HRequest;

// Printers and their settings, from the printing system (CUPS). One public handler a request.
class HPrintManager : public HService {
public:
    HPrintManager();

    void enumPrinters(const HParams& params, HRequest& request);
    void papers(const HParams& params, HRequest& request);
    void capabilities(const HParams& params, HRequest& request);
    void driver(const HParams& params, HRequest& request);
    void devmode(const HParams& params, HRequest& request);
};
