/* The SIP user agent the console's call control speaks to: calls to and from devices by their
   IPv4 address, without an account. Requests go in with sipcall_send_msg; call events come out
   through the registered message handle, on the agent's own thread. */
#ifndef TOVAN_SIPCALL_H
#define TOVAN_SIPCALL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Requests (sipcall_send_msg). */
enum {
    SIPCALL_MSG_CALL = 0,   /* data: MakeCallRequest, 72 bytes; cid chosen by the caller */
    SIPCALL_MSG_ANSWER = 1, /* answers the incoming call cid */
    SIPCALL_MSG_HANGUP = 2  /* ends, cancels or refuses (486 Busy Here) the call cid; no FINISH
                               follows for it */
};

/* Events (the message handle's first argument). */
enum {
    SIPCALL_EVENT_INCOMING = 0,  /* data: IncomingCallInfo */
    SIPCALL_EVENT_RINGBACK = 1,  /* a: cid, b: aid; the far end rings (180/183) */
    SIPCALL_EVENT_ESTABLISH = 2, /* a: cid; data: EstablishInfo */
    SIPCALL_EVENT_FINISH = 3,    /* a: cid; data: reason text (NUL-terminated) or NULL;
                                    SIPCALL_ANSWERED_ELSEWHERE for a call another desk took */
    SIPCALL_EVENT_REGISTER = 4,  /* a: aid, b: status (2 = registered) */
    SIPCALL_EVENT_TRANSFER = 5   /* a: cid, b: SIPCALL_TRANSFER_*; data: what the far end said */
};

/* The FINISH reason of a ringing call the caller cancelled because another desk answered it
   (the CANCEL's Reason: SIP;cause=200, RFC 3326). */
#define SIPCALL_ANSWERED_ELSEWHERE "Call completed elsewhere"
/* The FINISH reason of a call this desk passed on to another (sipcall_transfer). */
#define SIPCALL_TRANSFERRED "Call passed on"
/* The FINISH reason of a ringing call to a user this desk stopped registering (its group, off
   duty): refused here with 480, it rings on at the server's other desks. */
#define SIPCALL_LEFT_GROUP "Left to the group"

/* How a transfer goes (SIPCALL_EVENT_TRANSFER's b). Until DONE the call goes on here; after
   FAILED it simply goes on. */
enum {
    SIPCALL_TRANSFER_ASKED = 0,   /* the far end took the REFER (202) */
    SIPCALL_TRANSFER_RINGING = 1, /* the other desk rings */
    SIPCALL_TRANSFER_DONE = 2,    /* the other desk answered; FINISH follows for this call */
    SIPCALL_TRANSFER_FAILED = 3   /* refused, or the other desk did not answer */
};

/* Registration states (SIPCALL_EVENT_REGISTER's b; its data: the reason, NUL-terminated). */
enum {
    SIPCALL_REG_NONE = 0,    /* not registered, or unregistered */
    SIPCALL_REG_TRYING = 1,  /* a REGISTER is on its way */
    SIPCALL_REG_OK = 2,      /* registered; kept fresh until unregistered */
    SIPCALL_REG_REFUSED = 3, /* the server refused the password or the user: not tried again */
    SIPCALL_REG_FAILED = 4   /* no answer, or another failure: tried again by itself, 1 to 30 s
                                later; the data says why ("503 Service Unavailable") */
};

typedef struct IncomingCallInfo {
    int32_t aid;
    int32_t cid; /* chosen by the agent: 2000 and up, never one the caller uses for its calls */
    int32_t video_mode;
    char remote_username[64];
    char remote_displayname[64];
    char source_addr[16]; /* the address the INVITE came from, dotted IPv4: the network's word,
                             where the names above are the caller's own claims */
} IncomingCallInfo;

typedef struct EstablishInfo {
    int32_t cid;
    int32_t video_resolution;
    int32_t local_audio_port;
    int32_t remote_audio_port;
    int32_t local_video_port;
    int32_t remote_video_port;
    int32_t enc_payload; /* the audio payload type to send: 0 PCMU, 8 PCMA, 9 G722 */
    int32_t dec_payload;
    int32_t dtmf_payload; /* 101 when telephone-event was agreed, else -1 (an incoming offer's
                             own number when it used another) */
    int32_t video_enc_payload;
    int32_t video_dec_payload;
    int32_t send_recv;
    int32_t video_mode;
    int32_t reserved[24];
    char enc_name[64];
    char dec_name[64];
    char video_enc_name[64];
    char video_dec_name[64];
    char remote_addr[16]; /* the peer's media address, dotted IPv4 */
    char remote_username[64];
    char remote_displayname[64];
} EstablishInfo;

typedef struct MakeCallRequest {
    int32_t cid;
    int32_t reserved; /* 0 */
    char target[64];  /* an IPv4 address ("192.168.1.20") or sip: URI, UTF-8 */
} MakeCallRequest;

typedef void (*sipcall_log_handle_t)(const char* text);
typedef int (*sipcall_msg_handle_t)(int event, int a, int b, void* data);
typedef int (*sipcall_media_handle_t)(int cid, void* data, int size);

/* Each returns 0, or a negative value on failure. */
int sipcall_reg_log_handle(sipcall_log_handle_t handle);
/* The address the console's calls carry, dotted (at most 15 characters); "0.0.0.0", the
   default, lets each call carry the address that reaches its device. */
int sipcall_set_ipaddr(const char* address);
/* How long an incoming call rings unanswered before it ends as not answered: 1 to 3600 s, 60
   unless set. */
int sipcall_set_ring_limit(int seconds);
int sipcall_reg_msg_handle(sipcall_msg_handle_t handle);
int sipcall_reg_audio_handle(sipcall_media_handle_t handle);
int sipcall_reg_video_handle(sipcall_media_handle_t handle);
/* Starts the agent: UDP and TCP on port 5060 of every address of the PC (TOVAN_SIP_PORT
   replaces the port); negative when the port is taken on all of them. */
int sipcall_init(void);
/* The SIP port the agent listens on, or would. */
int sipcall_port(void);
/* 1 when the agent runs, or when its port could be had now on some address of the PC (checked
   without a log line, so it may be asked often); 0 otherwise. */
int sipcall_port_free(void);
int sipcall_send_msg(int msg, int cid, int aid, void* data, int size);
/* The SIP Call-ID of call cid, NUL-terminated in buffer (size bytes): 0, or -1 when the agent
   knows no such call or the buffer is too small. From an event handler it also answers for the
   call whose FINISH is being handled. */
int sipcall_call_id(int cid, char* buffer, int size);
/* Registers account aid (0 and up) at the site's SIP server ("host" or "host:port") as user,
   answering its challenge with auth_user's password; expires in seconds. Events follow as
   SIPCALL_EVENT_REGISTER; a failed registration is tried again by itself until unregistered.
   0 when the account was taken. */
int sipcall_register(int aid, const char* server, const char* user, const char* auth_user,
                     const char* password, int expires);
/* Ends aid's registration at the server. Calls to its user no longer ring here: one ringing is
   refused with 480 Temporarily Unavailable and ends with SIPCALL_LEFT_GROUP, later ones are
   refused until the user is registered again. Calls to other users ring on. */
int sipcall_unregister(int aid);
/* Asks the far end of the established call cid to call target (a sip: URI) instead (REFER,
   RFC 3515), naming referred_by (a sip: URI, or empty) as the one who passed it on. Events
   follow as SIPCALL_EVENT_TRANSFER. 0 when the REFER went out. */
int sipcall_transfer(int cid, const char* target, const char* referred_by);
/* Stops the agent and its thread; calls in progress are ended. For an orderly exit and tests. */
void sipcall_exit(void);

#ifdef __cplusplus
}

static_assert(offsetof(IncomingCallInfo, remote_displayname) == 76, "IncomingCallInfo layout");
static_assert(offsetof(IncomingCallInfo, source_addr) == 140, "IncomingCallInfo layout");
static_assert(sizeof(IncomingCallInfo) == 156, "IncomingCallInfo layout");
static_assert(offsetof(EstablishInfo, video_resolution) == 4, "EstablishInfo layout");
static_assert(offsetof(EstablishInfo, local_audio_port) == 8, "EstablishInfo layout");
static_assert(offsetof(EstablishInfo, remote_audio_port) == 12, "EstablishInfo layout");
static_assert(offsetof(EstablishInfo, enc_payload) == 24, "EstablishInfo layout");
static_assert(offsetof(EstablishInfo, video_mode) == 48, "EstablishInfo layout");
static_assert(offsetof(EstablishInfo, enc_name) == 148, "EstablishInfo layout");
static_assert(offsetof(EstablishInfo, remote_addr) == 404, "EstablishInfo layout");
static_assert(offsetof(EstablishInfo, remote_username) == 420, "EstablishInfo layout");
static_assert(offsetof(EstablishInfo, remote_displayname) == 484, "EstablishInfo layout");
static_assert(sizeof(EstablishInfo) == 548, "EstablishInfo layout");
static_assert(sizeof(MakeCallRequest) == 72, "MakeCallRequest layout");
#endif

#endif
