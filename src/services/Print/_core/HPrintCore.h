#pragma once

#include "_core/service/HService.h"
#include "services/Print/_core/HPrintSystem.h"

// Common base of the print services: the printing system and the replies to its failures.
class HPrintCore : public HService {
public:
    HPrintCore(HServiceRequestType requestType, const std::string& name);

protected:
    // The printing system; null after answering 500 "PRINT_UNAVAILABLE" when it cannot be loaded.
    HPrintSystem* printSystem(const HJson& request, HServerResponse& response,
                              const std::string& requestName);
    // Answers a failure of the printing system: 404 "UNKNOWN_PRINTER" naming "printerName", 404
    // "UNKNOWN_PAPER" naming "paperName" (or "options" for a custom size), 400 "INVALID_IMAGE"
    // naming "data", or 500 "PRINT_ERROR" with the reason.
    void errorStatus(const HJson& request, HServerResponse& response,
                     const std::string& requestName, const HPrintStatus& status);
    // An error of the print services with its code and, when not empty, "param" and "reason".
    void errorPrint(const HJson& request, HServerResponse& response, const std::string& requestName,
                    int status, const std::string& code, const std::string& param,
                    const std::string& reason);
};
