/* ORVEX: the public interface for programs that embed the engine. */
#ifndef ORVEX_H
#define ORVEX_H

#ifdef __cplusplus
extern "C++" {
struct Engine;

/* Creates an engine and makes it current for the calling thread. */
Engine *CreateEngine();
/* Releases an engine and everything it holds. */
void DestroyEngine(Engine *engine);
/* Makes an engine current for the calling thread; returns the previous one. */
Engine *SetCurrentEngine(Engine *engine);
}
#endif

#endif
