#pragma once
// The texts the request layer and the upload worker show, in the edition's language.

#include <cstdint>
#include <string>

namespace net {

struct NetTexts {
    // Status lines of the upload worker, in the order they can come.
    const char* versandVorbereitet;    // worker starts
    const char* verbindungHergestellt; // connection made
    const char* abrechnungVersendet;   // body upload begins
    const char* versandUnterbrochen;   // stopped by the cancel event
    const char* fehlerBeimVersenden;   // a failure during the body upload
    const char* wirdVerarbeitet;       // body complete, request being ended
    const char* wurdeVersendet;        // server accepted the request
    const char* verarbeitungFertig;    // worker ends (always)
    // Result texts.
    const char* versandAbgebrochen;      // upload stopped by the cancel event
    const char* httpFehler;              // "%d": status other than 200
    const char* allgemeinerFehlerPost;   // "%d": error code without text, form POST
    const char* allgemeinerFehlerGet;    // "%d": error code without text, download
    const char* allgemeinerFehlerUpload; // "%d": error code without text, upload worker
    const char* offline;                 // code 2 without text (form POST and download)
    const char* dateiGeaendert;          // "%s": the file that changed while it was uploaded
};

// The texts of the edition the program was built as (the edition's catalogue over the German ones).
const NetTexts& texts();

// The end of every request: with no error code the HTTP status decides (200 keeps 0, another
// status gives -3 and the HTTP text); an error code without a text gets the general text, or
// the offline text for code 2 where one is given. Stores the status when no error code was set.
void settle_result(std::int32_t& result, std::string& text, std::int32_t& httpStatus, long status,
                   const char* generalText, const char* offlineText);

} // namespace net
