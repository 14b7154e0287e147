/* The media engine's exported operations, callable from C. */
#ifndef TOVAN_MEDIAENGINE_H
#define TOVAN_MEDIAENGINE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MEDIAENGINE_EXPORT __attribute__((visibility("default")))
#else
#define MEDIAENGINE_EXPORT
#endif

/* Receives every line the engine logs, after it went to standard output. */
typedef void (*mediaengine_log_handle)(const char* text);

/* Registers the log receiver (or none); may come before the engine exists. Returns 0. */
MEDIAENGINE_EXPORT int mediaengine_reg_log_handle(mediaengine_log_handle handle);

/* Creates the engines; always returns 0 (what could not be made is logged). */
MEDIAENGINE_EXPORT int mediaengine_Init(void);

/* Plays a WAV file of 16-bit PCM on the audio output, looped when loop is non-zero, until
   stopped. 0, or negative when the file cannot be played. */
MEDIAENGINE_EXPORT int mediaengine_StartPlayLocalFile(const char* path, int loop);
/* Stops the file playing: 0, or -1 when none plays. */
MEDIAENGINE_EXPORT int mediaengine_StopPlayLocalFile(void);

/* Starts the call's voice: the talk parameters carry the local RTP port (offset 4), the
   remote RTP port (8), the payload type to send (20: 8 PCMA, 9 G722, else PCMU) and the remote
   IPv4 address as dotted text (400, 16 bytes). 0, or -1. */
MEDIAENGINE_EXPORT int mediaengine_StartVoiceTalking(int cid, const void* parameters);
/* Ends the call's voice: 0, or -1 when none runs. */
MEDIAENGINE_EXPORT int mediaengine_StopVoiceTalking(int cid);

/* Plays a key's tone locally for 200 ms: 0-15, '0'-'9', '*', '#', 'a'-'d'. Returns 0. */
MEDIAENGINE_EXPORT int mediaengine_PlayDtmfTone(unsigned event);

/* Sends a key to the peer of the call as a telephone event (RFC 4733, payload type 101) lasting
   160 ms: 0, or -1 when no call's voice runs. */
MEDIAENGINE_EXPORT int mediaengine_SendDtmf(int cid, int event);

/* Opens the tone channel without a tone, and closes it. Both return 0. */
MEDIAENGINE_EXPORT int mediaengine_StartTone(void);
MEDIAENGINE_EXPORT int mediaengine_StopTone(void);

/* Plays a call-progress tone (3: ringback) on the audio output until stopped; a tone playing is
   replaced. Returns 0. */
MEDIAENGINE_EXPORT int mediaengine_StartPlayTone(int tone);
/* -1 when no tone plays, otherwise 0. */
MEDIAENGINE_EXPORT int mediaengine_StopPlayTone(void);

#ifdef __cplusplus
}
#endif

#endif
