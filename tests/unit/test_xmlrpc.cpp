// The sender-ID listing: the request document, the reply readers, the list
// and the whole listing against a loopback gateway.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "unexported/xml_tree.h"
#include "unexported/xmlrpc.h"
// The Windows suite builds the reader's tests alone: the loopback servers
// of the listing's tests are Linux programs.
#ifndef QLGATE32_NO_LOOPBACK_SERVERS
#include "support/fake_gateway.h"
#include "support/test_ca.h"
#endif

namespace qlgate {
namespace {

// ---- reply texts ----------------------------------------------------------

std::string escaped(const std::string& text) {
    // Goes through the text once, character by character, so the '&' of an inserted entity is not
    // escaped again. Quotes may stand as they are in element content.
    std::string out;
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

// Of these builders only this one escapes its text. The others take finished markup, so tests can
// nest them and can also pass in values that are broken on purpose.
std::string str(const std::string& text) {
    return "<value><string>" + escaped(text) + "</string></value>";
}
std::string integer(int value) {
    return "<value><int>" + std::to_string(value) + "</int></value>";
}
// Expects complete <value> elements, as str() or integer() return them, and joins them unchanged.
std::string array(const std::vector<std::string>& values) {
    std::string out = "<value><array><data>";
    for (const std::string& v : values)
        out += v;
    return out + "</data></array></value>";
}
std::string texts(const std::vector<std::string>& values) {
    std::vector<std::string> elements;
    for (const std::string& v : values)
        elements.push_back(str(v));
    return array(elements);
}
// The value is a complete <value> element; neither it nor the name is escaped.
std::string member(const std::string& name, const std::string& value) {
    return "<member><name>" + name + "</name>" + value + "</member>";
}
std::string structure(const std::vector<std::string>& members) {
    std::string out = "<value><struct>";
    for (const std::string& m : members)
        out += m;
    return out + "</struct></value>";
}
// Wraps one value as a regular reply. Whatever is passed goes in as it stands, so the reader alone
// decides whether it is valid.
std::string response(const std::string& value) {
    return "<?xml version=\"1.0\"?><methodResponse><params><param>" + value +
           "</param></params></methodResponse>";
}
// Unlike response(), has no params around the value: a fault stands directly below methodResponse,
// and the reader accepts it only there.
std::string fault(const std::string& value) {
    return "<?xml version=\"1.0\"?><methodResponse><fault>" + value + "</fault></methodResponse>";
}
// The usual reply to a listing: code, message and the list of texts under "result".
std::string status_reply(int code, const std::string& message,
                         const std::vector<std::string>& ids) {
    return response(structure({member("statusCode", integer(code)),
                               member("statusMsg", str(message)), member("result", texts(ids))}));
}

// ---- reports of the reader ------------------------------------------------

std::vector<std::string>& captured_reports() {
    // The handler is a plain function that gets nothing but the report, so the reports have to go
    // to one place shared by the whole program.
    static std::vector<std::string> reports;
    return reports;
}

// Stores a copy, so the report's memory need not outlast the call.
void capture_report(const char* report) {
    captured_reports().push_back(report);
}

// Sends the reader's reports into captured_reports() for one test.
class CapturedReports {
  public:
    // Installing a handler returns the one it replaces, which the destructor puts back. Clearing
    // removes what earlier tests left in the shared list.
    CapturedReports() : previous_(set_xmlrpc_error_handler(&capture_report)) {
        captured_reports().clear();
    }
    ~CapturedReports() { set_xmlrpc_error_handler(previous_); }
    // A copy would put the previous handler back when it is destroyed, while the original is still
    // meant to capture.
    CapturedReports(const CapturedReports&) = delete;
    CapturedReports& operator=(const CapturedReports&) = delete;
    // Refers to the shared list, so the next CapturedReports empties what was returned here. Copy
    // the reports if they are needed longer.
    const std::vector<std::string>& reports() const { return captured_reports(); }

  private:
    XmlRpcErrorHandler previous_;
};

// The three reports tell how far the reader came: to no methodResponse at all, to one without
// param or fault, or to a value that it refuses. The reply itself follows the line break, so tests
// append it to these texts.
const std::string kNoMethodResponse =
    "Error in XmlRpcClient::parseResponse: Invalid response - no methodResponse. Response:\n";
const std::string kNoParamOrFault =
    "Error in XmlRpcClient::parseResponse: Invalid response - no param or fault tag. Response:\n";
const std::string kInvalidValue =
    "Error in XmlRpcClient::parseResponse: Invalid response value. Response:\n";

// ---- Parse ----------------------------------------------------------------

struct ParseCase {
    // One reply and all that Parse must leave behind. Code and message are checked for failures
    // too, since a rejected reply may already have set them.
    const char* name;
    std::string reply;
    bool result;
    int32_t code;
    std::string message;
    std::vector<std::string> entries;
    std::string report_prefix;  // empty: no report
};

TEST(XmlRpcResponseList, Parse) {
    const std::string ok = member("statusMsg", str("OK"));
    // 200 arrays around one text. Each adds three levels of elements, value, array and data, so
    // the text lies about 600 deep. The markup adds 43 characters for each array, 8600 in all,
    // which makes this the case whose report is cut short.
    std::string deep = str("x");
    for (int i = 0; i < 200; ++i)
        deep = array({deep});
    // Success takes a code of 0 and a list made up of texts only, under "result" beside a status
    // or "results" beside a fault. One wrong element spoils the whole list: {"A", 3} leaves no
    // entries, not even "A". A reply that is sound XML-RPC but lacks the expected members fails
    // without a report; reports come only from the reader beneath.
    const ParseCase cases[] = {
        {"status with entries",
         status_reply(0, "OK", {"A", "", "B"}),
         true,
         0,
         "OK",
         {"A", "", "B"},
         ""},
        {"empty list", status_reply(0, "OK", {}), true, 0, "OK", {}, ""},
        {"no result",
         response(structure({member("statusCode", integer(0)), ok})),
         false,
         0,
         "OK",
         {},
         ""},
        {"nonzero status", status_reply(7, "Locked", {"A"}), false, 7, "Locked", {}, ""},
        {"fault",
         fault(
             structure({member("faultCode", integer(4)), member("faultString", str("Bad login"))})),
         false,
         4,
         "Bad login",
         {},
         ""},
        {"fault 0 with results",
         fault(structure({member("faultCode", integer(0)), member("faultString", str("none")),
                          member("results", texts({"X"}))})),
         true,
         0,
         "none",
         {"X"},
         ""},
        {"fault 0 without results",
         fault(structure({member("faultCode", integer(0)), member("faultString", str("none"))})),
         false,
         0,
         "none",
         {},
         ""},
        // Both pairs: the list of the first is read, the fault's code and text are kept.
        {"status and fault",
         response(structure({member("statusCode", integer(0)), ok, member("result", texts({"A"})),
                             member("faultCode", integer(5)), member("faultString", str("F"))})),
         true,
         5,
         "F",
         {"A"},
         ""},
        {"code not an integer",
         response(structure({member("statusCode", str("0")), ok, member("result", texts({"A"}))})),
         false,
         0,
         "OK",
         {},
         ""},
        {"message not a text",
         response(structure({member("statusCode", integer(0)), member("statusMsg", integer(1)),
                             member("result", texts({"A"}))})),
         false,
         0,
         "",
         {},
         ""},
        {"list element not a text",
         response(structure({member("statusCode", integer(0)), ok,
                             member("result", array({str("A"), integer(3)}))})),
         false,
         0,
         "OK",
         {},
         ""},
        {"list not an array",
         response(structure({member("statusCode", integer(0)), ok, member("result", str("A"))})),
         false,
         0,
         "OK",
         {},
         ""},
        {"not a struct", response(str("hello")), false, 0, "", {}, ""},
        {"laid out over lines",
         "<?xml version=\"1.0\"?>\n<methodResponse>\n  <params>\n    <param>\n      " +
             structure({member("statusCode", integer(0)), ok, member("result", texts({"A&B"}))}) +
             "\n    </param>\n  </params>\n</methodResponse>\n",
         true,
         0,
         "OK",
         {"A&B"},
         ""},
        {"plain text reply", "23|Authentication failure", false, 0, "", {}, kNoMethodResponse},
        {"no param or fault",
         "<methodResponse><result/></methodResponse>",
         false,
         0,
         "",
         {},
         kNoParamOrFault},
        {"params without param",
         "<methodResponse><params></params></methodResponse>",
         false,
         0,
         "",
         {},
         kNoParamOrFault},
        {"fault inside params",
         "<methodResponse><params><fault>" +
             structure({member("faultCode", integer(4)), member("faultString", str("F"))}) +
             "</fault></params></methodResponse>",
         false,
         0,
         "",
         {},
         kNoParamOrFault},
        {"unreadable value",
         response("<value><int>x</int></value>"),
         false,
         0,
         "",
         {},
         kInvalidValue},
        {"cut off",
         "<methodResponse><params><param><value><array><data><value>A</value>",
         false,
         0,
         "",
         {},
         kInvalidValue},
        {"nested beyond reason", response(deep), false, 0, "", {}, kInvalidValue},
        {"no value",
         "<methodResponse><params><param></param></params></methodResponse>",
         false,
         0,
         "",
         {},
         kInvalidValue},
    };
    for (const ParseCase& c : cases) {
        // Made anew for each case, which empties the shared list, so the count of reports below
        // belongs to this reply.
        CapturedReports reports;
        // A new list for each case, because code and message outlive a rejected reply and would
        // show up in the next case.
        CXmlRpcResponseList list;
        EXPECT_EQ(list.Parse(c.reply), c.result) << c.name;
        EXPECT_EQ(list.status_code(), c.code) << c.name;
        EXPECT_EQ(list.status_message(), c.message) << c.name;
        EXPECT_EQ(list.entries(), c.entries) << c.name;
        if (c.report_prefix.empty()) {
            EXPECT_TRUE(reports.reports().empty()) << c.name;
        } else {
            // Exactly one report for each refused reply. An ASSERT, because the first is read
            // below.
            ASSERT_EQ(reports.reports().size(), 1u) << c.name;
            // A reply over 4 KiB is shown cut short (see ReportsShowTheFirst4KiBOfALongReply).
            const std::string shown = c.reply.size() <= 4096
                                          ? c.reply
                                          : c.reply.substr(0, 4096) + "... (" +
                                                std::to_string(c.reply.size()) + " bytes in all)";
            EXPECT_EQ(reports.reports()[0], c.report_prefix + shown) << c.name;
        }
    }
}

TEST(XmlRpcResponseList, StatusKeptUntilAReplySetsIt) {
    CapturedReports reports;
    CXmlRpcResponseList list;
    ASSERT_TRUE(list.Parse(status_reply(0, "OK", {"A"})));
    // A rejected reply empties the list but leaves the status of the last one.
    EXPECT_FALSE(list.Parse("garbage"));
    // "garbage" holds no methodResponse, so no status was read from it; 0 and "OK" are still those
    // of the first reply.
    EXPECT_EQ(list.status_code(), 0);
    EXPECT_EQ(list.status_message(), "OK");
    EXPECT_EQ(list.GetCount(), 0);
    // Sets the code to 4 and the message to "Bad login", so the next reply can show which of the
    // two it replaces.
    ASSERT_FALSE(list.Parse(fault(
        structure({member("faultCode", integer(4)), member("faultString", str("Bad login"))}))));
    // The message is taken before the code is found to be of the wrong type.
    EXPECT_FALSE(list.Parse(
        response(structure({member("statusCode", str("x")), member("statusMsg", str("new"))}))));
    // The code is still that of the fault, while the message comes from the reply that was
    // rejected. After a failed Parse the two may therefore belong to different replies.
    EXPECT_EQ(list.status_code(), 4);
    EXPECT_EQ(list.status_message(), "new");
}

TEST(XmlRpcResponseList, Iteration) {
    CXmlRpcResponseList list;
    std::string entry = "before";
    EXPECT_EQ(list.GetCount(), 0);
    // A false return leaves the caller's text as it was.
    EXPECT_FALSE(list.GetFirst(entry));
    EXPECT_EQ(entry, "before");

    ASSERT_TRUE(list.Parse(status_reply(0, "OK", {"A", "B"})));
    EXPECT_EQ(list.GetCount(), 2);
    ASSERT_TRUE(list.GetFirst(entry));
    EXPECT_EQ(entry, "A");
    ASSERT_TRUE(list.GetNext(entry));
    EXPECT_EQ(entry, "B");
    // The end is lasting: further calls keep failing and the text keeps the last entry, until
    // GetFirst starts over.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(list.GetNext(entry));
        EXPECT_EQ(entry, "B");
    }
    ASSERT_TRUE(list.GetFirst(entry));  // starts over
    EXPECT_EQ(entry, "A");

    // Reached through the interface as well.
    IQLONStringCollection& collection = list;
    // The same object seen through its base, so the list read above is still there.
    EXPECT_EQ(collection.GetCount(), 2);
    ASSERT_TRUE(collection.GetFirst(entry));
    EXPECT_EQ(entry, "A");
}

// ---- the value reader -----------------------------------------------------

// The value in a short notation: s:text, i:1, b:1, d:1.5, other, [..], {name=..}.
std::string describe(const XmlRpcValue& value) {
    // Names each type without a default, so a compiler can warn when a new one is added. kInvalid
    // leaves the switch and gets the text at the end.
    switch (value.type) {
        case XmlRpcValue::Type::kString:
            return "s:" + value.string_value;
        case XmlRpcValue::Type::kInt:
            return "i:" + std::to_string(value.int_value);
        case XmlRpcValue::Type::kBool:
            return value.bool_value ? "b:1" : "b:0";
        case XmlRpcValue::Type::kDouble:
            // std::to_string prints six decimals, so -1.5e3 reads "d:-1500.000000" in the cases
            // below.
            return "d:" + std::to_string(value.double_value);
        case XmlRpcValue::Type::kArray: {
            std::string out = "[";
            // A size above 1 means that something already follows the bracket, so the first
            // element gets no comma.
            for (const XmlRpcValue& element : value.elements)
                out += (out.size() > 1 ? "," : "") + describe(element);
            return out + "]";
        }
        case XmlRpcValue::Type::kStruct: {
            std::string out = "{";
            // Members come in the order of the document and repeated names are kept, as in
            // {a=s:1,a=s:2}.
            for (const XmlRpcMember& m : value.members)
                out += (out.size() > 1 ? "," : "") + m.name + "=" + describe(m.value);
            return out + "}";
        }
        case XmlRpcValue::Type::kOther:
            return "other";
        case XmlRpcValue::Type::kInvalid:
            break;
    }
    return "invalid";
}

struct ValueCase {
    // A std::string and not a char pointer, so that a case can contain a zero byte.
    std::string xml;
    const char* expected;  // null: refused
};

TEST(XmlRpcValueReader, Values) {
    // Numbers must fill their element exactly: a space on either side is refused, a leading '+' is
    // not. The int range is that of 32 bits, so -2147483648 is read and 2147483648, one past the
    // largest, is refused; 1e400 is too large for a double. Character references become UTF-8, so
    // &#233; gives two bytes, while a raw \xe9 stays the single byte it is. References to zero, to
    // surrogates and beyond 10FFFF are refused.
    const ValueCase cases[] = {
        // Types, and a value without one.
        {"<value>abc</value>", "s:abc"},
        {"<value/>", "s:"},
        {"<value> <string> a b </string> </value>", "s: a b "},
        {"<value><string/></value>", "s:"},
        {"<value><int>42</int></value>", "i:42"},
        {"<value><i4>+42</i4></value>", "i:42"},
        {"<value><int>-2147483648</int></value>", "i:-2147483648"},
        {"<value><int>2147483648</int></value>", nullptr},
        {"<value><int> 42</int></value>", nullptr},
        {"<value><int>42 </int></value>", nullptr},
        {"<value><int></int></value>", nullptr},
        {"<value><int>0x10</int></value>", nullptr},
        {"<value><boolean>1</boolean></value>", "b:1"},
        {"<value><boolean>0</boolean></value>", "b:0"},
        {"<value><boolean>true</boolean></value>", nullptr},
        {"<value><double>-1.5e3</double></value>", "d:-1500.000000"},
        {"<value><double>+.5</double></value>", "d:0.500000"},
        {"<value><double>inf</double></value>", nullptr},
        {"<value><double>1e400</double></value>", nullptr},
        {"<value><double></double></value>", nullptr},
        {"<value><nil/></value>", "other"},
        {"<value><dateTime.iso8601>20250101T00:00:00</dateTime.iso8601></value>", "other"},
        {"<value><foo>1</foo></value>", nullptr},
        {"<value><VALUE>x</VALUE></value>", nullptr},
        {"<value><string>x</string><string>y</string></value>", nullptr},
        {"<value><string>a<b/>c</string></value>", nullptr},
        // Arrays and structs.
        {"<value><array><data/></array></value>", "[]"},
        {"<value><array><data>\n<value>1</value> <value><int>2</int></value>\n</data></array>"
         "</value>",
         "[s:1,i:2]"},
        {"<value><array></array></value>", nullptr},
        {"<value><array><data><int>1</int></data></array></value>", nullptr},
        {"<value><struct> <member> <value>1</value> <name>a&amp;b</name> </member> </struct>"
         "</value>",
         "{a&b=s:1}"},
        {"<value><struct><member><name>a</name><value>1</value></member>"
         "<member><name>a</name><value>2</value></member></struct></value>",
         "{a=s:1,a=s:2}"},
        {"<value><struct><member><name>a</name></member></struct></value>", nullptr},
        {"<value><struct><member><name>a</name><name>b</name></member></struct></value>", nullptr},
        // Entities and character references; others are not XML.
        {"<value><string>a&amp;b&lt;&gt;&quot;&apos;</string></value>", "s:a&b<>\"'"},
        {"<value><string>&#65;&#x42;&#233;&#x20AC;</string></value>", "s:AB\xc3\xa9\xe2\x82\xac"},
        {"<value>&#9;&#xA;&#13;</value>", "s:\t\n\r"},
        {"<value><string><![CDATA[<x>&amp;]]></string></value>", "s:<x>&amp;"},
        {"<value><string>a<!-- <b> -->b<?pi <c>?></string></value>", "s:ab"},
        {"<value><string>&#0;</string></value>", nullptr},
        {"<value><string>&#xD800;</string></value>", nullptr},
        {"<value><string>&#x110000;</string></value>", nullptr},
        {"<value><string>&#4294967361;</string></value>", nullptr},  // 65 after 32-bit wrapping
        {"<value><string>&#65</string></value>", nullptr},
        {"<value><string>&#x;</string></value>", nullptr},
        {"<value><string>&nbsp;</string></value>", nullptr},
        {"<value><string>a & b</string></value>", nullptr},
        {"<value><string a='&bad;'>x</string></value>", nullptr},
        // Markup that is not well-formed, or that no reply has.
        {"<value><string>x</String></value>", nullptr},
        {"<value><string>x</value>", nullptr},
        {"<value><string>x</string><!DOCTYPE x></value>", nullptr},
        {std::string("<value><string>x\0y</string></value>", 34), nullptr},
        // Attributes are read past, '>' and "/>" in their values included.
        {"<value><string lang=\"/>\" a = '>'>x</string></value>", "s:x"},
        // Bytes stand as they are: texts are single-byte, line ends unchanged.
        {"<value><string>\xe9\r\n</string></value>", "s:\xe9\r\n"},
        // White space alone between tags is not text.
        {"<value><string>  </string></value>", "s:"},
        {"<value> </value>", "s:"},
    };
    for (const ValueCase& c : cases) {
        XmlRpcValue value;
        const bool read = default_xmlrpc_value_reader().read(c.xml, 0, value);
        // A null expectation means that the reader must refuse the text.
        EXPECT_EQ(read, c.expected != nullptr) << c.xml;
        // Both conditions are needed: after a mismatch, reported above, there is either no value
        // to describe or no text to compare with.
        if (read && c.expected != nullptr) {
            EXPECT_EQ(describe(value), c.expected) << c.xml;
        }
    }
}

// Runs `work` on a thread with a stack of `size` bytes.
void run_with_stack(std::size_t size, const std::function<void()>& work) {
    // A failed ASSERT in here ends only this helper, not the calling test. The work is then not
    // done, and the caller has to notice that from its results.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // pthread_attr_setstacksize rejects sizes below the system's minimum, so the size cannot be
    // chosen freely small.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, size), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes.
    // The work therefore travels through the argument.
    auto start = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // The const is cast away only to fit the void pointer; the start function puts it back before
    // the call. A pointer to the caller's object is enough because the join below waits for the
    // thread.
    ASSERT_EQ(
        pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// A value of arrays nested `depth` elements deep, itself included.
std::string nested_arrays(std::size_t depth) {
    // Chosen by depth % 3: for 0 a leaf three elements deep, for 1 a leaf of one, for 2 a leaf of
    // two. Each array around it adds three more, so every depth from 1 on can be met exactly.
    const char* const leaves[] = {"<value><array><data/></array></value>", "<value>x</value>",
                                  "<value><string>x</string></value>"};
    std::string open;
    std::string close;
    // Starts at the depth of the leaf and adds an array until the wanted depth is reached. For 7
    // the leaf is 1 deep and the level goes 1, 4, 7: two arrays, 2 * 3 + 1 = 7. For 6 the leaf is
    // 3 deep and one array is added.
    for (std::size_t level = depth % 3 == 0 ? 3 : depth % 3; level < depth; level += 3) {
        open += "<value><array><data>";
        close += "</data></array></value>";
    }
    return open + leaves[depth % 3] + close;
}

// A value holding elements of no XML-RPC type, `depth` deep in all.
std::string nested_elements(std::size_t depth) {
    std::string open;
    std::string close;
    // Starts at 1 because the outer value counts as the first level: depth 3 gives two <a>
    // elements inside it.
    for (std::size_t level = 1; level < depth; ++level) {
        open += "<a>";
        close += "</a>";
    }
    return "<value>" + open + close + "</value>";
}

TEST(XmlRpcResponse, NestingIsBoundedBeforeTheTreeIsBuilt) {
    struct DepthCase {
        const char* name;
        std::string reply;
        bool result;
    };
    const std::size_t bound = kXmlMaxDepth;
    // The bound counts elements, not arrays, and holds whatever the elements are. The last two
    // cases go far beyond any stack: a million levels in 256 KiB would leave about a quarter of a
    // byte for each, so a reader that descended before counting would crash here. The 300000 of
    // the last case are elements as well, which make 100000 arrays.
    const DepthCase cases[] = {
        {"arrays at the bound", response(nested_arrays(bound)), true},
        {"arrays past the bound", response(nested_arrays(bound + 1)), false},
        {"elements at the bound", response(nested_elements(bound)), false},  // of no type
        {"elements past the bound", response(nested_elements(bound + 1)), false},
        {"a million elements", response(nested_elements(1000000)), false},
        {"300000 arrays", response(nested_arrays(300000)), false},
    };
    // What the small thread leaves for the checks, which run on the test's own thread once it has
    // ended. The small stack thus serves the reader and little else.
    struct Outcome {
        bool result = false;
        std::size_t depth = 0;  // of the arrays read
        std::vector<std::string> reports;
    };
    // Sized beforehand, so the thread only fills existing places by index.
    std::vector<Outcome> outcomes(std::size(cases));
    // Every level must fit a small stack, in the sanitised build too.
    run_with_stack(256 * 1024, [&] {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            CapturedReports reports;
            XmlRpcValue value;
            outcomes[i].result = CXmlRpcResponse().parseResponse(cases[i].reply, value);
            // Follows the first element of each array down to the leaf, counting the outermost
            // value as 1. It is a loop and not a recursion, so the measuring adds nothing to the
            // stack.
            for (const XmlRpcValue* v = &value; v != nullptr;
                 v = v->elements.empty() ? nullptr : &v->elements[0]) {
                outcomes[i].depth += 1;
            }
            // Copied, because the CapturedReports of the next round empties the shared list.
            outcomes[i].reports = reports.reports();
        }
    });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const DepthCase& c = cases[i];
        EXPECT_EQ(outcomes[i].result, c.result) << c.name;
        if (c.result) {
            // The values on the way down are one for each array and one for the leaf. At a depth
            // of 7 that is 6 / 3 + 1 = 3, at 6 it is 5 / 3 + 1 = 2, so the formula fits each of
            // the three leaves.
            EXPECT_EQ(outcomes[i].depth, (bound - 1) / 3 + 1) << c.name;
            EXPECT_TRUE(outcomes[i].reports.empty()) << c.name;
        } else {
            // Also fails if the thread never ran, since its outcome would then hold no report.
            ASSERT_EQ(outcomes[i].reports.size(), 1u) << c.name;
            // rfind from position 0 finds the text only at the very start, so this checks the
            // prefix. The rest would be the reply, cut short for the long ones.
            EXPECT_EQ(outcomes[i].reports[0].rfind(kInvalidValue, 0), 0u) << c.name;
        }
    }
}

TEST(XmlRpcResponse, ReportsShowTheFirst4KiBOfALongReply) {
    const std::string long_text(5000, 'x');
    // Well-formed XML with an int that is no number, so the reader gets as far as the value before
    // it refuses.
    const std::string bad_value = response("<value><int>" + long_text + "</int></value>");
    struct ReportCase {
        std::string reply;
        std::string report;
    };
    // 4096 bytes are still shown whole, and 4097 is the first size to be cut. The number in the
    // note is the size of the full reply: "<methodResponse>" has 16 characters, which with the
    // 5000 make 5016. The limit applies to the reply alone, not to the message before it.
    const ReportCase cases[] = {
        {std::string(4096, 'x'), kNoMethodResponse + std::string(4096, 'x')},
        {std::string(4097, 'x'),
         kNoMethodResponse + std::string(4096, 'x') + "... (4097 bytes in all)"},
        {"<methodResponse>" + long_text, kNoParamOrFault +
                                             ("<methodResponse>" + long_text).substr(0, 4096) +
                                             "... (5016 bytes in all)"},
        {bad_value, kInvalidValue + bad_value.substr(0, 4096) + "... (" +
                        std::to_string(bad_value.size()) + " bytes in all)"},
    };
    for (const ReportCase& c : cases) {
        CapturedReports reports;
        XmlRpcValue value;
        EXPECT_FALSE(CXmlRpcResponse().parseResponse(c.reply, value));
        ASSERT_EQ(reports.reports().size(), 1u);
        EXPECT_EQ(reports.reports()[0], c.report) << c.reply.size();
    }
}

// ---- the request ----------------------------------------------------------

TEST(XmlRpcRequest, Parameters) {
    CXmlRpcRequest request;
    request.AddBool(true);
    request.AddBool(false);
    request.AddInt(-42);
    request.AddInt(INT32_MIN);
    EXPECT_TRUE(request.AddDouble(1.5));
    EXPECT_TRUE(request.AddDouble(-0.0000004));
    EXPECT_TRUE(request.AddDouble(1e20));
    EXPECT_FALSE(request.AddDouble(1.0 / 0.0));
    EXPECT_FALSE(request.AddDouble(0.0 / 0.0));
    request.AddString("plain");
    request.AddString("a&b<c>\"d'e");
    request.AddString("");
    request.AddParam("<nil/>");
    const std::vector<std::string> expected = {
        "<param><value><boolean>1</boolean></value></param>",
        "<param><value><boolean>0</boolean></value></param>",
        "<param><value><int>-42</int></value></param>",
        "<param><value><int>-2147483648</int></value></param>",
        "<param><value><double>1.500000</double></value></param>",
        "<param><value><double>-0.000000</double></value></param>",
        "<param><value><double>100000000000000000000.000000</double></value></param>",
        "<param><value><string>plain</string></value></param>",
        "<param><value><string>a&amp;b&lt;c&gt;&quot;d&apos;e</string></value></param>",
        "<param><value><string></string></value></param>",
        "<param><value><nil/></value></param>",
    };
    std::vector<std::string> params;
    for (const SecretText& param : request.params())
        params.emplace_back(param.view());
    EXPECT_EQ(params, expected);
}

TEST(XmlRpcRequest, EndpointAndConfiguration) {
    CXmlRpcRequest request;
    EXPECT_TRUE(request.path().empty());
    EXPECT_TRUE(request.settings().server_host.empty());

    // Host and path are both required, and a refused call changes nothing. The second one passes
    // true for HTTPS, yet use_https is still 0 afterwards.
    EXPECT_FALSE(request.SetEndpoint("", 5567, "/x", false));
    EXPECT_FALSE(request.SetEndpoint("host", 5567, "", true));
    EXPECT_TRUE(request.path().empty());
    EXPECT_TRUE(request.settings().server_host.empty());
    EXPECT_EQ(request.settings().use_https, 0);

    ASSERT_TRUE(request.SetEndpoint("host", 8080, "/rpc", true));
    EXPECT_EQ(request.settings().server_host, "host");
    EXPECT_EQ(request.settings().server_port, 8080);
    EXPECT_EQ(request.settings().use_https, 1);
    EXPECT_EQ(request.path(), "/rpc");

    ConnectionSettings settings;
    settings.server_host = "other";
    settings.access_type = 3;
    settings.proxy_host = "proxy";
    // An empty path is refused here too, and the endpoint set before stays: the host is still
    // "host".
    EXPECT_FALSE(request.Configure(settings, ""));
    EXPECT_EQ(request.settings().server_host, "host");
    ASSERT_TRUE(request.Configure(settings, "/xmlrpc/1.0"));
    EXPECT_EQ(request.settings().server_host, "other");
    // -1 is the default of the settings passed in, which set no port; neither the 8080 nor the
    // HTTPS flag of the earlier endpoint survives.
    EXPECT_EQ(request.settings().server_port, -1);  // replaced as a whole
    EXPECT_EQ(request.settings().use_https, 0);
    EXPECT_EQ(request.settings().proxy_host, "proxy");
    EXPECT_EQ(request.path(), "/xmlrpc/1.0");
}

// ---- the listing against a loopback gateway -------------------------------
#ifndef QLGATE32_NO_LOOPBACK_SERVERS

test::Reply answer(int status, const std::string& body) {
    // Replies are sent as text/xml, with a free choice of status, so that a readable list can also
    // arrive under an error code.
    test::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.content_type = "text/xml";
    return reply;
}

// The port is given separately, because some tests pass one on which the gateway does not listen,
// to see it replaced. Access type 1 connects directly, so no proxy is involved.
ConnectionSettings direct_to(const test::FakeGateway& gateway, int32_t port) {
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = gateway.host();
    settings.server_port = port;
    return settings;
}

// The request is compared byte for byte, down to the single quotes of the XML declaration.
const char kDocumentStart[] =
    "<?xml version='1.0'?><methodCall><methodName>userApi.listSenderIds</methodName><params>";

TEST(ListSenderIds, UnsetPortGoesTo5567AndAppendsNonEmptyEntries) {
    // The gateway has to listen on 5567 itself, since the settings below leave the port at -1 and
    // the listing chooses it.
    test::FakeGateway gateway("127.0.0.4", 5567);
    gateway.reply(answer(200, status_reply(0, "OK", {"A", "", "B"})));
    // Filled beforehand to show that new entries are added behind what the caller already has.
    std::vector<std::string> ids = {"kept"};
    StatusReply status;
    ASSERT_TRUE(list_sender_ids(direct_to(gateway, -1), "user", "secret", ids, &status));
    // The empty entry between A and B is dropped at this level; CXmlRpcResponseList itself keeps
    // it.
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "A", "B"}));
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.text, "OK");

    ASSERT_EQ(gateway.request_count(), 1u);
    const test::RecordedRequest request = gateway.last_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.port, 5567);
    EXPECT_EQ(request.path, "/xmlrpc/1.0");
    // The body is XML, but the request still goes out with the form type.
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    // The user name comes first and the password second; the gateway tells them apart only by
    // their order.
    EXPECT_EQ(request.body, std::string(kDocumentStart) +
                                "<param><value><string>user</string></value></param>"
                                "<param><value><string>secret</string></value></param>"
                                "</params></methodCall>");
}

TEST(ListSenderIds, HttpsOverridesThePort) {
    test::TlsFiles tls =
        test::shared_ca().issue("gateway-127-0-0-4", {"localhost"}, {"127.0.0.4"}, -3600, 86400);
    // Only port 443 is open on this address, so a request to the 5567 of the settings would find
    // nobody.
    test::FakeGateway gateway("127.0.0.4", 443, &tls);
    gateway.reply(answer(200, status_reply(0, "OK", {"S1"})));
    ConnectionSettings settings = direct_to(gateway, 5567);
    settings.use_https = 1;
    std::vector<std::string> ids;
    // The status argument is left out here, as it is optional.
    ASSERT_TRUE(list_sender_ids(settings, "user", "secret", ids));
    EXPECT_EQ(ids, std::vector<std::string>{"S1"});
    EXPECT_EQ(gateway.last_request().port, 443);
}

// The gateway reads back exactly the texts it was sent, special characters
// included, and the reply carries them back the same way.
TEST(ListSenderIds, SpecialCharactersMakeAWellFormedRequest) {
    test::FakeGateway gateway;
    // The gateway returns the texts it received as the list of sender IDs, so a single comparison
    // at the end covers the escaping of the request and the reading of the reply. A malformed call
    // gets a 400, and the listing fails.
    gateway.set_handler([](const test::RecordedRequest& request) {
        // The texts of methodCall/params/param/value/string, as an XML reader sees them.
        XmlTree tree;
        // Each step passes a null on to the next, so a document that cannot be parsed ends up in
        // the check on params.
        const XmlNode* call = tree.parse(request.body) ? tree.root() : nullptr;
        const XmlNode* params = call != nullptr ? call->first_node("params") : nullptr;
        // The order matters: params is null whenever call is, so call is dereferenced only when it
        // exists.
        if (params == nullptr || xml_name(*call) != "methodCall")
            return answer(400, "malformed call");
        std::vector<std::string> received;
        for (const XmlNode* param : xml_children(*params)) {
            const XmlNode* value = param->first_node("value");
            const XmlNode* text = value != nullptr ? value->first_node("string") : nullptr;
            if (text == nullptr)
                return answer(400, "malformed call");
            // xml_text gives the text with its entities resolved; status_reply escapes it again
            // for the way back.
            received.push_back(xml_text(*text));
        }
        return answer(200, status_reply(0, "OK", received));
    });
    // Between them the two texts hold the five characters that XML has entities for, and spaces
    // besides. The two end up as list entries, so neither may be empty.
    const std::string username = "o'neil & <sons>";
    const std::string password = "p&ss<w>rd\"'";
    std::vector<std::string> ids;
    StatusReply status;
    ASSERT_TRUE(
        list_sender_ids(direct_to(gateway, gateway.port()), username, password, ids, &status))
        << status.code;
    EXPECT_EQ(ids, (std::vector<std::string>{username, password}));
}

// One reply and what the caller gets from it; reports is the number of reports the reader makes on
// the way.
struct ListingCase {
    const char* name;
    test::Reply reply;
    bool result;
    int32_t code;
    std::string text;
    std::size_t reports;
};

TEST(ListSenderIds, RepliesThatCarryNoList) {
    // An empty list is a success that adds nothing, while a missing one is a failure even with
    // code 0, so code and text alone do not tell them apart. With a 500 the body is not read at
    // all, although it holds a good list: the code is the HTTP status, the text is empty and
    // nothing is reported.
    const ListingCase cases[] = {
        {"empty list", answer(200, status_reply(0, "OK", {})), true, 0, "OK", 0},
        {"no result",
         answer(200, response(structure(
                         {member("statusCode", integer(0)), member("statusMsg", str("OK"))}))),
         false, 0, "OK", 0},
        {"fault",
         answer(200, fault(structure({member("faultCode", integer(4)),
                                      member("faultString", str("Unknown user"))}))),
         false, 4, "Unknown user", 0},
        {"not XML-RPC", answer(200, "23|Authentication failure"), false, 0, "", 1},
        {"server error", answer(500, status_reply(0, "OK", {"A"})), false, 500, "", 0},
    };
    test::FakeGateway gateway;
    for (const ListingCase& c : cases) {
        CapturedReports reports;
        gateway.reply(c.reply);
        // None of these replies may add to the list or empty it, the successful one included.
        std::vector<std::string> ids = {"kept"};
        StatusReply status;
        EXPECT_EQ(list_sender_ids(direct_to(gateway, gateway.port()), "u", "p", ids, &status),
                  c.result)
            << c.name;
        EXPECT_EQ(ids, std::vector<std::string>{"kept"}) << c.name;
        EXPECT_EQ(status.code, c.code) << c.name;
        EXPECT_EQ(status.text, c.text) << c.name;
        // Counted before the second listing below, which runs the reader again and may add a
        // report of its own.
        EXPECT_EQ(reports.reports().size(), c.reports) << c.name;
        if (c.reports == 1) {
            // The reply is far below 4 KiB, so the report shows it whole.
            EXPECT_EQ(reports.reports()[0], kNoMethodResponse + c.reply.body) << c.name;
        }
        // Without a status place the outcome is the same.
        EXPECT_EQ(list_sender_ids(direct_to(gateway, gateway.port()), "u", "p", ids), c.result)
            << c.name;
    }
}

TEST(ListSenderIds, UnreachableGatewayGivesThePlatformCode) {
    // A gateway is started only to learn a port and is gone when the block ends, so the listing
    // meets a port that was free a moment ago and has no listener.
    int closed_port = 0;
    {
        test::FakeGateway gone;
        closed_port = gone.port();
    }
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = "127.0.0.1";
    settings.server_port = closed_port;
    std::vector<std::string> ids;
    StatusReply status;
    EXPECT_FALSE(list_sender_ids(settings, "u", "p", ids, &status));
    EXPECT_TRUE(ids.empty());
    // With no HTTP answer at all, the status code carries the connection error, where a 500 would
    // carry the HTTP status.
    EXPECT_EQ(status.code, 12029);  // cannot connect
    EXPECT_EQ(status.text, "");
}

#endif  // QLGATE32_NO_LOOPBACK_SERVERS
}  // namespace
}  // namespace qlgate
