#pragma once
// The seam between the module and the animation host: our own C-compatible declarations of what
// the module relies on, in the host's names. The stand-in host includes this same header and
// fills the same tables, so the compiler checks both sides.
//
// Conventions of every table below:
// - Handles are opaque pointers; 0 (null) is "none".
// - A service is a table (or a function) fetched by name through the GlobalFunc; an unknown
//   name answers null, and the same name always answers the same table.
// - Text arguments are zero-terminated; the callee copies what it keeps. Texts the host answers
//   stay valid at least until the next call into the same table.
// - Positions are world coordinates in scene units, times are seconds, frames whole numbers.
// - Nothing on either side of the seam throws: every function is a plain C call.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Basic types and handles
 * ------------------------------------------------------------------------------------------- */

typedef void* LWItemID;   /* a scene item (object, light, camera, bone) */
typedef void* LWPntID;    /* a point of a mesh */
typedef void* LWPolID;    /* a polygon of a mesh */

typedef void* LWInstance;            /* a server instance, owned by the module */
typedef const char* LWError;         /* null = no error, otherwise a message for the user */
typedef int LWFrame;                 /* frame number */
typedef double LWTime;               /* time in seconds */
typedef uint32_t LWID;               /* four-character code */

typedef struct st_LWMeshInfo LWMeshInfo;
typedef LWMeshInfo* LWMeshInfoID;    /* one fetched mesh of an object item */

typedef struct st_LWChanGroup* LWChanGroupID;       /* an item's channel group */
typedef struct st_LWVParm* LWVParmID;               /* an animatable value parameter ("envelope") */
typedef struct st_LWEnvelope* LWEnvelopeID;         /* a raw host envelope */
typedef struct st_LWPSys* LWPSysID;                 /* a host particle system */
typedef struct st_LWPSBuf* LWPSBufID;               /* one buffer of a particle system */
typedef struct st_LWLMon* LWLMonID;                 /* one progress window */
typedef struct st_LWXPanel* LWXPanelID;             /* one view panel */
typedef struct st_LWXPDrArea* LWXPDrAreaID;         /* drawing area of a preview control */
typedef struct st_LWShelfClient* LWShelfCltID;      /* one preset shelf subscription */
typedef struct st_LWImage* LWImageID;               /* a host image (preset pictures) */
typedef struct st_LWTexture* LWTextureID;           /* a host texture */
typedef void* LWVMapID;                             /* a vertex map of a mesh */

/* Four-character codes, first character in the highest byte. */
#define LWID_(a, b, c, d) \
    ((((uint32_t)(a)) << 24) | (((uint32_t)(b)) << 16) | (((uint32_t)(c)) << 8) | ((uint32_t)(d)))

/* ---------------------------------------------------------------------------------------------
 * Global lookup, module descriptor and server records
 * ------------------------------------------------------------------------------------------- */

/* Answers the service table (or function) of that name, or null when the host has none.
 * useFlags: GFUSE_TRANSIENT for a table used now and kept as long as the host lives (the module
 * fetches everything this way), GFUSE_ACQUIRE / GFUSE_RELEASE for counted use. */
typedef void* GlobalFunc(const char* serviceName, int useFlags);
#define GFUSE_TRANSIENT 0
#define GFUSE_ACQUIRE 1
#define GFUSE_RELEASE 2

/* Activation: the host offers the version of the structure `local` it hands over, its global
 * lookup and the server data returned by start-up. The server fills `local` and answers one of
 * the AFUNC_ codes; on any code but AFUNC_OK the host leaves the server unused. */
typedef int ActivateFunc(int version, GlobalFunc* global, void* local, void* serverData);
#define AFUNC_OK 0
#define AFUNC_BADVERSION 1  /* the offered structure version is not supported; nothing filled */
#define AFUNC_BADGLOBAL 2   /* a needed host service is missing, or the set-up failed */

/* One tag of a server: a text with its tag word. A list ends with the all-zero entry. */
typedef struct st_ServerTagInfo {
    const char* string;
    uint32_t tag;
} ServerTagInfo;
#define SRVTAG_USERNAME_EN 0x409u  /* the server's user-visible name, English */

/* One server of the module. The table ends with the all-zero record. */
typedef struct st_ServerRecord {
    const char* className;          /* LWCUSTOMOBJ_HCLASS, ... */
    const char* name;               /* server name, e.g. "VeltraGenerator" */
    ActivateFunc* activate;
    const ServerTagInfo* tagInfo;   /* null for none */
} ServerRecord;

/* The one exported symbol of a module file, `_mod_descrip`. The host checks sysSync and
 * sysVersion, calls startup once (a null answer means the module failed to start), passes its
 * answer to every activation as serverData and to shutdown when it unloads the module. */
typedef struct st_ModuleDescriptor {
    uint32_t sysSync;               /* MOD_SYSSYNC */
    uint32_t sysVersion;            /* MOD_SYSVER */
    uint32_t sysMachine;            /* MOD_MACHINE */
    void* (*startup)(void);
    void (*shutdown)(void* serverData);
    const ServerRecord* serverDefs;
} ModuleDescriptor;
#define MOD_SYSSYNC 0x04121994u
#define MOD_SYSVER 3u
#define MOD_MACHINE 0x300u

/* Server classes and the structure versions the module's servers accept. */
#define LWCUSTOMOBJ_HCLASS "CustomObjHandler"
#define LWCUSTOMOBJ_ICLASS "CustomObjInterface"
#define LWLAYOUTGENERIC_CLASS "LayoutGeneric"
#define LWTEXTURE_HCLASS "TextureHandler"
#define LWTEXTURE_ICLASS "TextureInterface"
#define LWCUSTOMOBJ_HVERSION 5
#define LWCUSTOMOBJ_IVERSION 4
#define LWTEXTURE_HVERSION 5
#define LWTEXTURE_IVERSION 4

/* ---------------------------------------------------------------------------------------------
 * Save and load states
 * ------------------------------------------------------------------------------------------- */

/* Encoding of a state: binary (file states of .vlp / .pfx, binary scenes) or text scenes. The
 * module writes and reads the same primitives in both. */
#define LWIO_BINARY 0
#define LWIO_ASCII 1

/* A place to write a flat sequence of values: scene blocks, presets, binary files. */
typedef struct st_LWSaveState {
    int ioMode;                     /* LWIO_BINARY or LWIO_ASCII */
    void* writeData;                /* first argument of every call */
    void (*writeStr)(void* writeData, const char* text);                  /* whole text; null = "" */
    void (*writeI4)(void* writeData, const int32_t* values, int count);   /* 32-bit integers */
    void (*writeFP)(void* writeData, const float* values, int count);     /* 32-bit floats */
} LWSaveState;

/* Reads back what a save state wrote, in the same order. readStr stores at most bufferSize - 1
 * bytes of the next text and a terminator (a longer text is cut, and the state still moves past
 * the whole text); it answers the bytes stored, or -1 when no text is left. readI4 and readFP
 * answer the number of values read (fewer than count at the end of the data; unread values are
 * left untouched). */
typedef struct st_LWLoadState {
    int ioMode;
    void* readData;
    int (*readStr)(void* readData, char* buffer, int bufferSize);
    int (*readI4)(void* readData, int32_t* values, int count);
    int (*readFP)(void* readData, float* values, int count);
} LWLoadState;

/* ---------------------------------------------------------------------------------------------
 * Handler records the module fills
 * ------------------------------------------------------------------------------------------- */

/* Instance callbacks shared by the custom-object and texture handlers. */
typedef struct st_LWInstanceFuncs {
    void* priv;  /* host data, passed back to create */
    /* A new instance for `context` (a custom object: the item id), or null with *error set. */
    LWInstance (*create)(void* priv, void* context, LWError* error);
    void (*destroy)(LWInstance);
    LWError (*copy)(LWInstance to, LWInstance from);  /* the host cloned the item */
    LWError (*load)(LWInstance, const LWLoadState*);
    LWError (*save)(LWInstance, const LWSaveState*);
    const char* (*descln)(LWInstance);  /* one-line description; kept by the instance */
} LWInstanceFuncs;

/* Item dependencies. useItems answers a list ended by the null id. changeID gets pairs
 * (old id, new id) ended by a null old id, after the host renumbered items. */
typedef struct st_LWItemFuncs {
    const LWItemID* (*useItems)(LWInstance);
    void (*changeID)(LWInstance, const LWItemID* idPairs);
} LWItemFuncs;

/* Rendering and time. init gets LWINIT_PREVIEW or LWINIT_RENDER; newTime is called for every
 * new scene time (while rendering also for sub-frame times of motion blur). */
typedef struct st_LWRenderFuncs {
    LWError (*init)(LWInstance, int mode);
    void (*cleanup)(LWInstance);
    LWError (*newTime)(LWInstance, LWFrame frame, LWTime time);
} LWRenderFuncs;
#define LWINIT_PREVIEW 0
#define LWINIT_RENDER 1

/* Custom-object drawing while the host draws the item in a viewport. Every call takes dispData
 * first; coordinates are in the coordinate system given (LWCSYS_WORLD only, here). */
typedef struct st_LWCustomObjAccess {
    int view;         /* LWVIEW_ZY, LWVIEW_XZ, LWVIEW_XY, or another (perspective, camera) view */
    void* dispData;   /* host display data */
    void (*setColor)(void* dispData, const float rgba[4]);   /* red, green, blue, alpha in 0..1 */
    void (*setPattern)(void* dispData, int linePattern);     /* LWLPAT_ */
    void (*point)(void* dispData, const double p[3], int csys);
    void (*line)(void* dispData, const double a[3], const double b[3], int csys);
    void (*circle)(void* dispData, const double centre[3], double radius, int csys);
} LWCustomObjAccess;
#define LWVIEW_ZY 0    /* side view */
#define LWVIEW_XZ 1    /* top view */
#define LWVIEW_XY 2    /* front view */
#define LWVIEW_PERSP 3 /* perspective; any other value is a perspective-like view as well */
#define LWLPAT_SOLID 0
#define LWLPAT_DOT 1
#define LWLPAT_DASH 2
#define LWCSYS_WORLD 0

/* Custom-object handler, version 5. The host hands over the record with inst always set and
 * item and rend possibly null; the module fills what is there. */
typedef struct st_LWCustomObjHandler {
    LWInstanceFuncs* inst;
    LWItemFuncs* item;
    LWRenderFuncs* rend;
    void (*evaluate)(LWInstance, const LWCustomObjAccess*);
    unsigned int (*flags)(LWInstance);
} LWCustomObjHandler;

/* Interface record of custom objects and textures, version 4: the host sets inst, the module
 * stores the panel to show (null: none) and leaves options and command null. */
typedef struct st_LWInterface {
    LWInstance inst;
    LWXPanelID panel;
    LWError (*options)(LWInstance);
    LWError (*command)(LWInstance, const char* command);
} LWInterface;

/* Layout generic: `local` of a generic activation. evaluate runs one command text in the
 * host's command interpreter with data as first argument (answer: the host's status, which the
 * module does not read). */
typedef struct st_LWLayoutGeneric {
    int (*evaluate)(void* data, const char* command);
    void* data;
} LWLayoutGeneric;

/* What a texture reads about the point being shaded. flags holds LWTXTRA_COLOR when the host
 * asks for a colour: the texture then fills txColor and answers the value 0. */
typedef struct st_LWTextureAccess {
    double wPos[3];     /* world position of the shaded point */
    unsigned int flags;
    double txColor[4];  /* red, green, blue, alpha; written only in colour mode */
} LWTextureAccess;
#define LWTXTRA_COLOR 0x20u

/* Texture handler, version 5 (same sub-records as the custom object). */
typedef struct st_LWTextureHandler {
    LWInstanceFuncs* inst;
    LWItemFuncs* item;
    LWRenderFuncs* rend;
    double (*evaluate)(LWInstance, LWTextureAccess*);
    unsigned int (*flags)(LWInstance);
} LWTextureHandler;
/* Texture flag bits (our meaning): the texture reads the world position, and it can answer a
 * colour. The opacity texture answers both, 0x82. */
#define LWTXTRF_POSITION 0x02u
#define LWTXTRF_COLOR 0x80u

/* ---------------------------------------------------------------------------------------------
 * "LW Object Info 4": meshes of object items
 * ------------------------------------------------------------------------------------------- */
#define LWOBJECTFUNCS_GLOBAL "LW Object Info 4"

/* Polygon types and vertex-map types. */
#define LWPOLTYPE_FACE LWID_('F', 'A', 'C', 'E')
#define LWPOLTYPE_CURV LWID_('C', 'U', 'R', 'V')
#define LWPOLTYPE_PTCH LWID_('P', 'T', 'C', 'H')
#define LWPOLTYPE_MBAL LWID_('M', 'B', 'A', 'L')
#define LWPOLTYPE_BONE LWID_('B', 'O', 'N', 'E')
#define LWVMAP_WGHT LWID_('W', 'G', 'H', 'T')

/* Scan visitors: called once per point / polygon in the host's order with the scan's userData;
 * a non-zero answer stops the scan, and the scan answers it (0 when every element was seen). */
typedef int LWPntScanFunc(void* userData, LWPntID);
typedef int LWPolScanFunc(void* userData, LWPolID);

/* One fetched mesh. Every call takes the mesh itself first. pntOtherPos answers the point's
 * position as single-precision floats: for a mesh fetched frozen, its final world position at
 * the current time (motion and deformation included). */
struct st_LWMeshInfo {
    void* priv;  /* host data */
    void (*destroy)(LWMeshInfoID);  /* gives the mesh back to the host */
    int (*numPoints)(LWMeshInfoID);
    int (*numPolygons)(LWMeshInfoID);
    int (*scanPoints)(LWMeshInfoID, LWPntScanFunc*, void* userData);
    int (*scanPolys)(LWMeshInfoID, LWPolScanFunc*, void* userData);
    void (*pntOtherPos)(LWMeshInfoID, LWPntID, float position[3]);
    /* The vertex map of that type and name, or null. */
    LWVMapID (*pntVLookup)(LWMeshInfoID, LWID vmapType, const char* name);
    /* Selects a map for pntVGet; answers its dimension (values per point). */
    int (*pntVSelect)(LWMeshInfoID, LWVMapID);
    /* Reads the selected map's values of one point into `values` (dimension floats); answers 1
     * when the point has a value, 0 (values untouched) when it has none. */
    int (*pntVGet)(LWMeshInfoID, LWPntID, float* values);
    LWID (*polType)(LWMeshInfoID, LWPolID);   /* LWPOLTYPE_ */
    int (*polSize)(LWMeshInfoID, LWPolID);    /* number of vertices */
    LWPntID (*polVertex)(LWMeshInfoID, LWPolID, int index);  /* index 0 .. polSize - 1 */
};

typedef struct st_LWObjectFuncs {
    /* The mesh of an object item, or null for an item without geometry. frozen = 1: positions
     * with motion and deformation applied. The caller gives it back with the mesh's destroy. */
    LWMeshInfoID (*meshInfo)(LWItemID, int frozen);
} LWObjectFuncs;

/* ---------------------------------------------------------------------------------------------
 * "LW Item Info 3": the scene's items
 * ------------------------------------------------------------------------------------------- */
#define LWITEMINFO_GLOBAL "LW Item Info 3"

#define LWI_OBJECT 0
#define LWI_LIGHT 1
#define LWI_CAMERA 2
#define LWI_BONE 3

/* Vector parameters of param(). */
#define LWIP_POSITION 1    /* position relative to the parent */
#define LWIP_ROTATION 5    /* heading, pitch, bank in radians */
#define LWIP_SCALING 6     /* scale factors x, y, z */
#define LWIP_W_POSITION 8  /* world position */

typedef struct st_LWItemInfo {
    /* The first item of that type in the host's order (parent: null for the whole scene), or
     * null when the scene has none. */
    LWItemID (*first)(int itemType, LWItemID parent);
    LWItemID (*next)(LWItemID);  /* the next item of the same type, or null */
    const char* (*name)(LWItemID);
    int (*type)(LWItemID);       /* LWI_ */
    void (*param)(LWItemID, int param, LWTime, double vector[3]);  /* LWIP_ */
    LWChanGroupID (*chanGroup)(LWItemID);
    /* Name of the item's index-th server of that class (index from 1), or null past the last. */
    const char* (*server)(LWItemID, const char* className, int index);
} LWItemInfo;

/* ---------------------------------------------------------------------------------------------
 * "Instance Update": tell the host that an instance changed (it redraws and re-evaluates)
 * ------------------------------------------------------------------------------------------- */
#define LWINSTUPDATE_GLOBAL "Instance Update"
/* The service is the function itself: className is the server class of the instance
 * (LWCUSTOMOBJ_HCLASS, LWLAYOUTGENERIC_CLASS). */
typedef int LWInstUpdate(const char* className, void* instance);

/* ---------------------------------------------------------------------------------------------
 * "Particle Services": host particle systems
 * ------------------------------------------------------------------------------------------- */
#define LWPSYSFUNCS_GLOBAL "Particle Services"

/* Buffer flags; one buffer per flag. Element forms: position float[3] (world), velocity
 * float[3] (scene units per second), age float, temperature float, particle id int32, enable
 * state one byte (1 = alive), colour four bytes red, green, blue, alpha. */
#define LWPSB_POS 0x0001
#define LWPSB_VEL 0x0010
#define LWPSB_AGE 0x0020
#define LWPSB_TEMP 0x0100
#define LWPSB_ID 0x0800
#define LWPSB_ENABLE 0x1000
#define LWPSB_RGBA 0x2000
#define LWPST_PRTCL 0  /* point particles */
#ifdef __cplusplus
/* The emitter's and the player's systems ask for exactly these seven buffers. */
static_assert((LWPSB_POS | LWPSB_VEL | LWPSB_AGE | LWPSB_TEMP | LWPSB_ID | LWPSB_ENABLE |
               LWPSB_RGBA) == 0x3931, "buffer flags of a Veltra particle system");
#endif

typedef struct st_LWPSysFuncs {
    LWPSysID (*create)(int bufferFlags, int type);
    void (*destroy)(LWPSysID);
    void (*cleanup)(LWPSysID);  /* removes every particle */
    int (*attach)(LWPSysID, LWItemID);
    int (*detach)(LWPSysID, LWItemID);
    LWPSysID* (*getPSys)(LWItemID);  /* the item's particle systems, null-terminated, or null */
    LWPSBufID (*getBufferID)(LWPSysID, int bufferFlag);  /* null when the system lacks it */
    int (*getPCount)(LWPSysID);
    /* Read / write one particle's element of a buffer (its form: see the flags). */
    void (*getParticle)(LWPSBufID, int index, void* data);
    void (*setParticle)(LWPSBufID, int index, const void* data);
    int (*addParticle)(LWPSysID);  /* appends one particle, answers its index */
    /* Removes one particle; the later particles move down by one index. */
    void (*remParticle)(LWPSysID, int index);
} LWPSysFuncs;

/* ---------------------------------------------------------------------------------------------
 * "LW Scene Info 3" and "LW Interface Info 3": read-only records
 * ------------------------------------------------------------------------------------------- */
#define LWSCENEINFO_GLOBAL "LW Scene Info 3"
/* The host keeps this record current for the life of the module. */
typedef struct st_LWSceneInfo {
    double framesPerSecond;
} LWSceneInfo;

#define LWINTERFACEINFO_GLOBAL "LW Interface Info 3"
/* A snapshot: fetch it again to see a changed preview range. */
typedef struct st_LWInterfaceInfo {
    LWFrame previewStart;
    LWFrame previewEnd;
} LWInterfaceInfo;

/* ---------------------------------------------------------------------------------------------
 * "Info Messages 2": the host's error box
 * ------------------------------------------------------------------------------------------- */
#define LWMESSAGEFUNCS_GLOBAL "Info Messages 2"
typedef struct st_LWMessageFuncs {
    void (*error)(const char* line1, const char* line2);  /* line2 may be null */
} LWMessageFuncs;

/* ---------------------------------------------------------------------------------------------
 * "File Request 2": file dialogs; the service is the function itself
 * ------------------------------------------------------------------------------------------- */
#define LWFILEREQFUNC_GLOBAL "File Request 2"
#define LWFILEREQ_VERSION 3
#define FREQ_LOAD 1
#define FREQ_SAVE 2

/* One dialog. The module fills reqType, title, fileType (may be null), the three buffers of
 * bufLen bytes (path: folder, kept between dialogs; baseName: file name or filter such as
 * "*.vlp"; fullName: receives the chosen file). The host sets result: > 0 a file was chosen,
 * 0 cancelled, < 0 failed. */
typedef struct st_LWFileReqLocal {
    int reqType;
    int result;
    const char* title;
    const char* fileType;
    char* path;
    char* baseName;
    char* fullName;
    int bufLen;
} LWFileReqLocal;
/* Runs the dialog; answers 0 when the request was understood (then see result). */
typedef int LWFileActivateFunc(int version, LWFileReqLocal* request);

/* ---------------------------------------------------------------------------------------------
 * "File IO": save and load states on files
 * ------------------------------------------------------------------------------------------- */
#define LWFILEIOFUNCS_GLOBAL "File IO"
typedef struct st_LWFileIOFuncs {
    /* A state on the named file, or null when it cannot be opened. A file being saved replaces
     * the old one only when its state is closed. */
    LWSaveState* (*openSave)(const char* fileName, int ioMode);
    void (*closeSave)(LWSaveState*);
    LWLoadState* (*openLoad)(const char* fileName, int ioMode);
    void (*closeLoad)(LWLoadState*);
} LWFileIOFuncs;

/* "File IO Status" (optional): what "File IO" cannot tell, as its closeSave answers nothing.
 * Without it the module cannot learn that a file it saved was not written. */
#define LWFILEIOSTATUS_GLOBAL "File IO Status"
typedef struct st_LWFileIOStatus {
    /* Closes a save state of "File IO" as closeSave does, and answers 1 when the file was
     * written whole and stands under its name, 0 when a write, the final flush or the
     * replacement of the old file failed (a full disk, a lost device): the file under that
     * name is then the old one, or none. */
    int (*closeSaveChecked)(LWSaveState*);
} LWFileIOStatus;

/* ---------------------------------------------------------------------------------------------
 * "LWVParmFuncs 2": animatable value parameters (the module's "envelopes")
 * ------------------------------------------------------------------------------------------- */
#define LWVPARMFUNCS_GLOBAL "LWVParmFuncs 2"
#define LWVP_FLOAT 0x10
#define LWVP_FLOAT_XYZ 0x11  /* three components */
#define LWVP_PERCENT 0x20
#define LWVP_DIST 0x30
#define LWVPDT_NOTXTR 0      /* no texture on the parameter */

typedef struct st_LWVParmFuncs {
    LWVParmID (*create)(int valueType, int textureType);
    void (*destroy)(LWVParmID);
    /* Names the parameter's channel (inside the channel group) and records its owner. */
    void (*setup)(LWVParmID, const char* channelName, LWChanGroupID group, const char* ownerName,
                  void* userData);
    /* Sets the value at that time: the constant value of an unkeyed parameter, otherwise its
     * key at that time. values holds 1 or 3 components, as the value type has. */
    void (*setVal)(LWVParmID, LWTime, const double* values);
    /* The value at that time into values, which has room for 3 components; the host writes
     * as many as the value type has (1 or 3) and answers that count. */
    int (*getVal)(LWVParmID, LWTime, double* values);
    LWError (*copy)(LWVParmID to, LWVParmID from);  /* value, keys and type */
    LWError (*load)(LWVParmID, const LWLoadState*);
    LWError (*save)(LWVParmID, const LWSaveState*);
} LWVParmFuncs;

/* ---------------------------------------------------------------------------------------------
 * "Scene Objects 4": scene-wide lists (the weight maps offered in panels)
 * ------------------------------------------------------------------------------------------- */
#define LWSCENEOBJECTS_GLOBAL "Scene Objects 4"
typedef struct st_LWSceneObjects {
    int (*numVMaps)(LWID vmapType);
    const char* (*vmapName)(LWID vmapType, int index);  /* index from 0, null past the last */
} LWSceneObjects;

/* ---------------------------------------------------------------------------------------------
 * "LWShelfFuncs": the preset shelf
 * ------------------------------------------------------------------------------------------- */
#define LWSHELFFUNCS_GLOBAL "LWShelfFuncs"
#define LWSHELF_BINARY 4  /* presets are written through binary states */

typedef int LWShelfLoadOkFunc(void* userData);  /* 1: a preset may be applied now */
typedef void LWShelfLoadFunc(void* userData, const LWLoadState*);
typedef void LWShelfSaveFunc(void* userData, const LWSaveState*);

typedef struct st_LWShelfFuncs {
    LWShelfCltID (*subscribe)(const char* name, const char* subName, void* userData, int flags,
                              LWShelfLoadOkFunc*, LWShelfLoadFunc*, LWShelfSaveFunc*);
    void (*unsubscribe)(LWShelfCltID);
    void (*open)(LWShelfCltID);
    int (*isOpen)(LWShelfCltID);
    void (*close)(LWShelfCltID);
    void (*setContext)(LWShelfCltID);  /* presets applied from the shelf go to this client */
    /* Adds a preset with its picture (the shelf keeps its own copy) and optional parameter
     * texts (null-terminated, or null); the shelf calls the client's save to fill it. */
    int (*addPreset)(LWShelfCltID, LWImageID picture, const char** parameters);
} LWShelfFuncs;

/* ---------------------------------------------------------------------------------------------
 * "Image Utility": pictures
 * ------------------------------------------------------------------------------------------- */
#define LWIMAGEUTIL_GLOBAL "Image Utility"
#define LWIMTYP_RGBFP 4  /* three floats 0..1 per pixel */
typedef struct st_LWImageUtil {
    LWImageID (*create)(int width, int height, int imageType);  /* null when it cannot */
    void (*destroy)(LWImageID);
    void (*setPixel)(LWImageID, int x, int y, const float rgb[3]);  /* (0, 0) top left */
} LWImageUtil;

/* ---------------------------------------------------------------------------------------------
 * "LWLMonFuncs": progress windows
 * ------------------------------------------------------------------------------------------- */
#define LWLMONFUNCS_GLOBAL "LWLMonFuncs"
typedef struct st_LWLMonFuncs {
    LWLMonID (*create)(void);
    void (*setup)(LWLMonID, const char* title, unsigned int flags, const char* historyFile);
    void (*init)(LWLMonID, unsigned int total, const char* text);
    /* Advances by increment and shows text; answers 1 when the user asked to cancel. */
    int (*step)(LWLMonID, unsigned int increment, const char* text);
    void (*done)(LWLMonID);
    void (*destroy)(LWLMonID);
} LWLMonFuncs;

/* ---------------------------------------------------------------------------------------------
 * "LWXPanel": view panels
 * ------------------------------------------------------------------------------------------- */
#define LWXPANELFUNCS_GLOBAL "LWXPanel"
#define LWXP_VIEW 1  /* values reached through the describe callbacks on the view instance */

/* One control; a table ends with cid 0. ctrlClass: "integer", "float", "percent", "distance",
 * "iBoolean", "iPopChoice", "iSlider", "color", "vButton", "sInfo", "dThumbnail", and the
 * envelope classes "float-env", "percent-env", "distance-env", "float3-env". */
typedef struct st_LWXPanelControl {
    unsigned int cid;
    const char* label;
    const char* ctrlClass;
} LWXPanelControl;

/* One value; a table ends with vid 0. A control shows the value of the same id. */
typedef struct st_LWXPanelDataDesc {
    unsigned int vid;
    const char* name;
    const char* dataType;  /* as the control classes; "integer", "float", "string", ... */
} LWXPanelDataDesc;

/* Value access on the view instance. get answers the value's address: int* for "integer",
 * double* for "float", "percent", "distance", double[3] for "color", the text for "string",
 * the LWVParmID itself for the envelope types (the host edits the envelope), null for buttons
 * and unknown ids. set gets a pointer of the same form and answers an LWXPRC_ code. */
typedef void* LWXPanelGetFunc(void* instance, unsigned int vid);
typedef int LWXPanelSetFunc(void* instance, unsigned int vid, void* value);
#define LWXPRC_NONE 0  /* nothing changed */
#define LWXPRC_DFLT 1  /* accepted */
#define LWXPRC_DRAW 2  /* redraw the control */
#define LWXPRC_FULL 3  /* refresh the whole panel */

/* Notifications and control callbacks. Events: LWXPEVENT_. */
typedef void LWXPanelChangeNotifyFunc(LWXPanelID, unsigned int cid, unsigned int vid, int event);
typedef void LWXPanelDestroyNotifyFunc(LWXPanelID);
typedef void LWXPanelBtnClickFunc(LWXPanelID, unsigned int cid);
typedef int LWXPanelPopCountFunc(LWXPanelID, unsigned int cid);
typedef const char* LWXPanelPopNameFunc(LWXPanelID, unsigned int cid, int index);
typedef void LWXPanelDrawFunc(LWXPanelID, unsigned int cid, LWXPDrAreaID, int width, int height);
typedef void LWXPanelMouseFunc(LWXPanelID, unsigned int cid, int x, int y);
#define LWXPEVENT_TRACK 1  /* a value is being dragged */
#define LWXPEVENT_VALUE 2  /* a value changed */
#define LWXPEVENT_HIT 3    /* a button was pressed */

/* One hint; an array ends with kind LWXPH_END. Each kind reads the fields named beside it and
 * leaves the others zero. id lists (ids) end with 0, string lists (strings) with null. */
typedef struct st_LWXPanelHint {
    int kind;
    unsigned int id;               /* the control, value or group the hint is about */
    const char* text;
    const unsigned int* ids;
    const char* const* strings;
    int min, max, step;
    LWXPanelChangeNotifyFunc* changeNotify;
    LWXPanelDestroyNotifyFunc* destroyNotify;
    LWXPanelBtnClickFunc* buttonClick;
    LWXPanelPopCountFunc* popCount;
    LWXPanelPopNameFunc* popName;
    LWXPanelDrawFunc* draw;
    LWXPanelMouseFunc* mouse;
} LWXPanelHint;
#define LWXPH_END 0
#define LWXPH_TITLE 1          /* text: the panel's title */
#define LWXPH_CHANGE_NOTIFY 2  /* changeNotify: every change of the panel */
#define LWXPH_DESTROY_NOTIFY 3 /* destroyNotify: the host destroyed the panel */
#define LWXPH_GROUP 4          /* id: new group, text: its label, ids: its controls in order */
#define LWXPH_TABS 5           /* id: new tab group, ids: its groups as tabs in order */
#define LWXPH_LAYOUT_MARK 6    /* id: a control followed by a separator */
#define LWXPH_BUTTON 7         /* id: a button, buttonClick: its action */
#define LWXPH_ENABLE 8         /* id: a value; ids: controls usable only while it is non-zero,
                                  text: shown instead while they are not */
#define LWXPH_POP_STRINGS 9    /* id: a popup, strings: its entries */
#define LWXPH_POP_FUNCS 10     /* id: a popup, popCount and popName: its entries */
#define LWXPH_DRAW 11          /* id: a preview control, draw: paints it */
#define LWXPH_MOUSE 12         /* id: a preview control, mouse: a click inside it */
#define LWXPH_REDRAW 13        /* id: a preview control redrawn whenever one of ids changes */
#define LWXPH_RANGE 14         /* id: a slider; min, max, step */
#define LWXPH_HIDDEN 15        /* id: a control that is not shown */

/* Pixel drawing inside a preview control's area; (0, 0) is the top left pixel, components
 * 0..255; pixels outside the area are clipped. */
typedef struct st_LWXPDrawFuncs {
    void (*drawRGBPixel)(LWXPDrAreaID, int r, int g, int b, int x, int y);
} LWXPDrawFuncs;

typedef struct st_LWXPanelFuncs {
    const LWXPDrawFuncs* drawf;
    /* A panel of the type with these controls, or null when it cannot be built. The host
     * copies the control, data and hint records it is given; the texts and id lists they
     * point to must stay valid while the panel lives. */
    LWXPanelID (*create)(int type, const LWXPanelControl* controls);
    void (*destroy)(LWXPanelID);
    void (*describe)(LWXPanelID, const LWXPanelDataDesc* data, LWXPanelGetFunc*, LWXPanelSetFunc*);
    void (*hint)(LWXPanelID, const LWXPanelHint* hints);
    void (*viewInst)(LWXPanelID, void* instance);  /* the instance get and set work on */
    void (*viewRefresh)(LWXPanelID);               /* reads every value again through get */
    /* User data per id; id 0 is the panel's own user data. */
    void (*setData)(LWXPanelID, unsigned int id, void* data);
    void* (*getData)(LWXPanelID, unsigned int id);
    /* Shows a value in a control (a pointer of the get form) without calling set. */
    void (*formSet)(LWXPanelID, unsigned int cid, const void* value);
    /* Opens the panel as a non-modal window; answers 1 when it is shown. */
    int (*open)(LWXPanelID);
} LWXPanelFuncs;

/* ---------------------------------------------------------------------------------------------
 * "Animation Envelopes" and "Texture Functions 3": fetched by the texture's activation
 * ------------------------------------------------------------------------------------------- */
#define LWENVELOPEFUNCS_GLOBAL "Animation Envelopes"
typedef struct st_LWEnvelopeFuncs {
    LWEnvelopeID (*create)(LWChanGroupID group, const char* name, int valueType);
    void (*destroy)(LWEnvelopeID);
    double (*evaluate)(LWEnvelopeID, LWTime);
} LWEnvelopeFuncs;

#define LWTEXTUREFUNCS_GLOBAL "Texture Functions 3"
typedef struct st_LWTextureFuncs {
    LWTextureID (*create)(int returnType, const char* name);
    void (*destroy)(LWTextureID);
    /* The texture's value at the access's point; fills txColor in colour mode. */
    double (*evaluate)(LWTextureID, LWTime, LWTextureAccess*);
} LWTextureFuncs;

#ifdef __cplusplus
}
#endif
