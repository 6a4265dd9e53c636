// Holder messages of the transaction on the terminal: shown as an HTML page
// ("talvo/xxdmess.html" with the parameters "type_mess" and "message") on
// terminals that show pages, as the terminal's own wait screens for the
// holder wait texts, and otherwise the old way on zone "E5".
#pragma once
#include <string>
#include <vector>

struct TEXT_MANAGER;
class HtmlPageRequest;
class HtmlPageResponse;

// The message of an HTML text id (its text is the page's "name=value;..."
// parameters) or, failing that, of a holder text id, with a type ("OK",
// "error", "wait"; any other sends no type). Either id may be null.
// 0 shown (or nothing to show), 1 not shown, or the result of the holder
// wait screen or of the text display on "E5".
int HTML_DisplayMessage(const char* page, const char* htmlId, const char* textId, const char* type);
// A message page with a type and a text as it is, else the text on "E5":
// 0 shown, 1 not.
int HTML_ShowMessagePage(const char* page, const char* type, const char* text);
// The page whose parameters are the text of an HTML text id, read from the
// file of the directory in the language given: true when it was shown.
bool HTML_DisplayTextItemPage(TEXT_MANAGER* manager, const char* page, const char* htmlId, const char* version,
                              int language, const char* directory, const char* file, int function);
// Shows a page and reads its answer (30 s): 0 shown and answered, the
// status of the page read, or 1 when the terminal shows no pages (a version
// text given but not capable) or a file the page needs is missing (response
// result -4).
int HTML_DisplayPage(const HtmlPageRequest* request, HtmlPageResponse* response, const char* version, int function);
// True when every resource of the kind that the request names is on the
// terminal of the function (under "www/").
bool HTML_CheckPageResources(int kind, const HtmlPageRequest* request, int function = 0);
// 1 when every bit of the mask is set in the sixth number of the version
// text (numbers separated by '.' or ','), 0 otherwise, -1 without a text.
int HTML_IsTerminalCapable(const char* version, int mask);
// Appends the non-empty pieces of the text between delimiters to the list:
// their count, -1 without a list.
int HTML_SplitText(const char* text, char delimiter, std::vector<std::string>* pieces);
