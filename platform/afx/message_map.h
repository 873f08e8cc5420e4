// Static message maps: each class that handles messages has a table of
// entries chained to its base class's table, searched most-derived first.
// The macros expand to plain data and one accessor per class.
#pragma once

#include "platform/core/windows.h"

// Declarations are enough here: the handler types below need only pointers to members of
// CCmdTarget and pointers to CWnd, and the union has to be complete before the entry struct that
// holds it.
class CCmdTarget;
class CWnd;

// How an entry's handler is called.
enum AfxSig : UINT {
    // Zero marks the closing entry that END_MESSAGE_MAP adds. A table carries no length, so this
    // value is what tells a reader of the table to stop.
    AfxSig_end = 0,
    AfxSig_vv,  // void Handler()                          (commands)
    AfxSig_lwl,  // LRESULT Handler(WPARAM, LPARAM)         (ON_MESSAGE)
    AfxSig_vwWb,  // void OnActivate(UINT, CWnd*, BOOL)
    AfxSig_vws,  // void OnSettingChange(UINT, LPCWSTR)
};

// One handler pointer per signature; the entry's AfxSig says which is set.
union AfxHandler {
    // Handlers belong to derived classes but are stored as members of CCmdTarget so that one table
    // type serves all classes. Calling one is valid only on an object that really is of the class
    // that listed it, which holds when the table was reached through that object's own
    // GetMessageMap. Reading a member other than the one nSig names is undefined.
    void (CCmdTarget::*v)();
    LRESULT (CCmdTarget::*lwl)(WPARAM, LPARAM);
    void (CCmdTarget::*vwWb)(UINT, CWnd*, BOOL);
    void (CCmdTarget::*vws)(UINT, LPCWSTR);
};

// The ON_ macros fill this struct by position, so reordering or inserting a field means changing
// each of them and END_MESSAGE_MAP too.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;  // notification code of WM_COMMAND entries
    UINT nID;  // first and last control id of WM_COMMAND entries
    UINT nLastID;
    AfxSig nSig;
    AfxHandler pfn;
};

// The base is reached through a function, not a pointer to its table, because each map is a local
// static inside its accessor. Calling the accessor gives a built map whatever the order in which
// source files are initialised.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The root of every message-map chain.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // Being virtual, this gives the map of the object's actual class, where a search begins. The
    // static GetThisMessageMap below names the map of one fixed class, which is what a derived map
    // needs for its link to the base.
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Runs the handler of a WM_COMMAND entry for (code, id); FALSE if none.
    virtual BOOL OnCmdMsg(UINT id, int code);

protected:
    // Declared by hand, as the root has no base map for the macros to chain to. It must be
    // reachable from derived classes, because END_MESSAGE_MAP takes its address inside their
    // member functions.
    static const AFX_MSGMAP* GetThisMessageMap();
    // The first entry for `message` (and for commands, `code` and `id`).
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
};

// Leaves the access level at protected, so members declared after it in the class become
// protected; putting it last, as CDialog does, avoids surprises. It ends in its own semicolon.
#define DECLARE_MESSAGE_MAP()                                                                                          \
protected:                                                                                                             \
    static const AFX_MSGMAP* GetThisMessageMap();                                                                      \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function body and an array that only END_MESSAGE_MAP closes, so the two must be used as
// a pair with nothing but entries between them. ThisClass is the name the entry macros use for
// their handlers; a map without entries never mentions it, hence maybe_unused. baseClass must
// itself have a GetThisMessageMap.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const                                                                  \
    {                                                                                                                  \
        return GetThisMessageMap();                                                                                    \
    }                                                                                                                  \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                                    \
    {                                                                                                                  \
        using ThisClass [[maybe_unused]] = theClass;                                                                   \
        using TheBaseClass = baseClass;                                                                                \
        static const AFX_MSGMAP_ENTRY entries[] = {

// The closing entry also keeps the array from being empty when a class lists no handlers. Both the
// array and the map are static, so the returned pointer stays valid after the function ends.
#define END_MESSAGE_MAP()                                                                                              \
    {                                                                                                                  \
        0, 0, 0, 0, AfxSig_end,                                                                                        \
        {                                                                                                              \
            nullptr                                                                                                    \
        }                                                                                                              \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, &entries[0]};                                     \
    return &map;                                                                                                       \
    }

// The cast to WORD matches the 16-bit id that WM_COMMAND carries: an id of -1 is stored as 0xFFFF.
// It also keeps a negative constant from being an ill-formed narrowing inside the braces. The id
// is given as both first and last, making a range of one.
#define ON_COMMAND(id, memberFxn)                                                                                      \
    {WM_COMMAND,                                                                                                       \
     0,                                                                                                                \
     static_cast<WORD>(id),                                                                                            \
     static_cast<WORD>(id),                                                                                            \
     AfxSig_vv,                                                                                                        \
     {.v = static_cast<void (CCmdTarget::*)()>(&ThisClass::memberFxn)}},

// Differs from ON_COMMAND only in the code. BN_CLICKED is 0 in the Windows API, so both macros
// produce equal entries for the same id, and if a class lists both, the earlier one is found.
#define ON_BN_CLICKED(id, memberFxn)                                                                                   \
    {WM_COMMAND,                                                                                                       \
     BN_CLICKED,                                                                                                       \
     static_cast<WORD>(id),                                                                                            \
     static_cast<WORD>(id),                                                                                            \
     AfxSig_vv,                                                                                                        \
     {.v = static_cast<void (CCmdTarget::*)()>(&ThisClass::memberFxn)}},

// Takes the raw message parameters, so it suits messages that have no macro of their own. The
// handler must be exactly LRESULT (WPARAM, LPARAM): the static_cast changes the class a member
// pointer belongs to, never its signature, so a mismatch fails to compile.
#define ON_MESSAGE(message, memberFxn)                                                                                 \
    {message, 0,          0,                                                                                           \
     0,       AfxSig_lwl, {.lwl = static_cast<LRESULT (CCmdTarget::*)(WPARAM, LPARAM)>(&ThisClass::memberFxn)}},

// Takes no argument because the handler's name is fixed: the class must have an OnActivate with
// exactly this signature. The code and id fields stay 0, as they matter only for commands.
#define ON_WM_ACTIVATE()                                                                                               \
    {                                                                                                                  \
        WM_ACTIVATE, 0,                                                                                                \
        0,           0,                                                                                                \
        AfxSig_vwWb, {.vwWb = static_cast<void (CCmdTarget::*)(UINT, CWnd*, BOOL)>(&ThisClass::OnActivate)}},

// Likewise bound to the name OnSettingChange. The signature tag and the union member set here have
// to agree, since the tag is the only record of which pointer type was stored.
#define ON_WM_SETTINGCHANGE()                                                                                          \
    {WM_SETTINGCHANGE,                                                                                                 \
     0,                                                                                                                \
     0,                                                                                                                \
     0,                                                                                                                \
     AfxSig_vws,                                                                                                       \
     {.vws = static_cast<void (CCmdTarget::*)(UINT, LPCWSTR)>(&ThisClass::OnSettingChange)}},
