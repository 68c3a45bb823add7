#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Stands in for the emulator to show that the exchange benchmark checks every
# answer: the emulators of the several-readers figures (their cards answer
# power-up with 3B 02 2x) stop after their first exchange, so the exchanges
# of the timed run find no reader. The real emulator is $VUROVOD_SIM.
case " $* " in
*" --atr 3B022"*) exec "$VUROVOD_SIM" --exchanges 1 "$@" ;;
esac
exec "$VUROVOD_SIM" "$@"
