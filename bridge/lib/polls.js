// Votes on polls. A vote is encrypted with the poll's secret (the creation message's
// `messageContextInfo.messageSecret`), so it can be read only for polls whose creation the bridge has:
// those it sent (kept in the session store) and those it received recently.
import { decryptPollVote, getAggregateVotesInPollMessage, jidNormalizedUser } from '@whiskeysockets/baileys';

const address = (jid) => (jid ? jidNormalizedUser(jid) || jid : '');

/**
 * The addresses a message's author may have been named by in a vote's encryption: the phone-number form
 * first, then the LID form (chats addressed by LID carry both). `own` are the account's.
 */
function authorForms(key, own) {
  if (key?.fromMe) return own;
  const forms = [key?.participantAlt, key?.remoteJidAlt, key?.participant, key?.remoteJid].map(address);
  const pick = key?.participant ? [forms[0], forms[2]] : [forms[1], forms[3]];
  return [...new Set(pick.filter(Boolean))];
}

/**
 * The `poll_vote` field for a received vote (`content.pollUpdateMessage`): `{poll_id, selected}` with the
 * chosen option names, or `selected: null` when the vote cannot be read. `findPoll(id)` returns the
 * creation message `{key, message}` (its key as this account sees it: `fromMe` for our own polls) or
 * undefined; `ownJids` are the account's addresses (phone number, LID).
 */
export function readPollVote(msg, content, { findPoll, ownJids, log }) {
  const update = content.pollUpdateMessage;
  const pollId = update.pollCreationMessageKey?.id ?? '';
  const poll = pollId ? findPoll(pollId) : undefined;
  const secret = poll?.message?.messageContextInfo?.messageSecret;
  if (!poll || !secret?.length || !update.vote?.encPayload) return { poll_id: pollId, selected: null };
  const own = ownJids.map(address).filter(Boolean);
  // The authentication tag tells a wrong pair of addresses from the right one.
  for (const pollCreatorJid of authorForms(poll.key, own)) {
    for (const voterJid of authorForms(msg.key, own)) {
      let vote;
      try {
        vote = decryptPollVote(update.vote, {
          pollEncKey: secret,
          pollCreatorJid,
          pollMsgId: pollId,
          voterJid,
        });
      } catch {
        continue;
      }
      const options = getAggregateVotesInPollMessage(
        { message: poll.message, pollUpdates: [{ pollUpdateMessageKey: msg.key, vote }] },
        own[0],
      );
      return { poll_id: pollId, selected: options.filter((o) => o.voters.length > 0).map((o) => o.name) };
    }
  }
  log?.info({ poll: pollId }, 'a poll vote could not be decrypted');
  return { poll_id: pollId, selected: null };
}
