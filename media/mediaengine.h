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

/* Whole seconds since the call's voice last came from the peer (since the start before any), or
   -1 when no call's voice runs: for call control to end a call whose far end went quiet. */
MEDIAENGINE_EXPORT int mediaengine_GetVoiceIdleSeconds(int cid);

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

/* A picture from the camera: I420 planes in data (size bytes), allocated with malloc; the caller
   frees data with free(). */
#define MEDIAENGINE_PICTURE_I420 0
typedef struct mediaengine_picture {
    unsigned char* data;
    unsigned int size;
    unsigned int width;
    unsigned int height;
    int type;
} mediaengine_picture;

/* Starts a two-way video call: the first camera, drawn into the local window (an X window id;
   none when null), encoded as H.264 1280x720 and sent as RTP; the peer's H.264 RTP drawn into
   the remote window. The talk parameters carry the local video RTP port (offset 12), the remote
   video RTP port (16), the frame rate (84: 10-30, else 15) and the remote IPv4 address as dotted
   text (400, 16 bytes). 0, or -1. */
MEDIAENGINE_EXPORT int mediaengine_StartVideoTalking(int cid, const void* parameters,
                                                     void* localWindow, void* remoteWindow);
/* Ends the video call: 0, or -1 when none runs. */
MEDIAENGINE_EXPORT int mediaengine_StopVideoTalking(void);
/* Shows the first camera in the local window: 0, or -1 (no camera, or the camera is busy). */
MEDIAENGINE_EXPORT int mediaengine_StartVideoCapture(void* localWindow);
/* Ends the preview: 0, or -1 when none runs. */
MEDIAENGINE_EXPORT int mediaengine_StopVideoCapture(void);
/* The camera's last picture: 0, or -1 when no camera runs or no picture came yet. */
MEDIAENGINE_EXPORT int mediaengine_GetCaptureDeviceRenderSnapshot(mediaengine_picture* picture);

/* Saves one picture of the live stream at location (rtsp://...) as a JPEG file at path, written
   whole or not at all; waits for it at most timeoutMs. 0, or -1 (no picture in time, or the file
   could not be written). Never call it on a window thread. */
MEDIAENGINE_EXPORT int mediaengine_SaveStillPicture(const char* location, const char* path,
                                                    int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
