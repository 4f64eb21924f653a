# A TCP relay on 127.0.0.1:FRONT to 127.0.0.1:BACK that delivers every chunk DELAY_MS / 2 later
# in each direction, in order: the service as if it were DELAY_MS of round trip away. The first
# bytes of a connection wait one more round trip, as a TCP handshake over such a path would.
import asyncio
import sys

front, back, delay = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000.0


async def pipe(reader, writer, first_wait):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                writer.close()
                return
            writer.write(data)
            await writer.drain()

    task = asyncio.create_task(deliver())
    extra = first_wait
    try:
        while True:
            data = await reader.read(65536)
            await queue.put((loop.time() + delay / 2 + extra, data or None))
            extra = 0
            if not data:
                break
    except ConnectionError:
        await queue.put((loop.time(), None))
    await task


async def serve(reader, writer):
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", back)
    except OSError:
        writer.close()
        return
    await asyncio.gather(pipe(reader, up_writer, delay), pipe(up_reader, writer, 0),
                         return_exceptions=True)


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", front)
    async with server:
        await server.serve_forever()


asyncio.run(main())
